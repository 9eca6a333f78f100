import QtQuick

// The Cubase page: the installations the scan found.
DAWPageFrame {
    objectName: "cubaseView"
    dawType: "cubase"
    breadcrumbName: "Cubase"
    notDetectedText: "Cubase was not detected on this system."
}
