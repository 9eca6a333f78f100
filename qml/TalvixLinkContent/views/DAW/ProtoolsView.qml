import QtQuick

// The Pro Tools page: the installations the scan found.
DAWPageFrame {
    objectName: "protoolsView"
    dawType: "protools"
    breadcrumbName: "Pro Tools"
    notDetectedText: "Pro Tools was not detected on this system."
}
