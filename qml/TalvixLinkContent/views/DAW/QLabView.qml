import QtQuick

// The QLab page: the installations the scan found.
DAWPageFrame {
    objectName: "qlabView"
    dawType: "qlab"
    breadcrumbName: "QLab"
    notDetectedText: "QLab was not detected on this system."
}
