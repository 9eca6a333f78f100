import QtQuick

// The Logic Pro page: the installations the scan found.
DAWPageFrame {
    objectName: "logicProView"
    dawType: "logic"
    breadcrumbName: "Logic Pro"
    notDetectedText: "Logic Pro was not detected on this system."
}
