import QtQuick
import QtTest
import Qt.labs.settings
import TalvixLink

// The application update controls of the main layout: start-up from the saved
// state, the reaction to each updater state, the retry timer and the bar's items.
Item {
    id: stage
    width: 1280
    height: 800

    Component {
        id: layoutComponent
        MainLayout {}
    }

    Component { id: spyComponent; SignalSpy {} }

    // The application's settings store, group "update", as another reader sees it.
    Settings {
        id: store
        category: "update"
    }

    TestCase {
        id: testCase
        name: "AppUpdate"
        when: windowShown

        property var layout: null

        function init() {
            StandIns.resetAll()
            save(false, "", "")
        }

        function save(pendingInstall, savedState, savedVersion) {
            store.setValue("pendingInstall", pendingInstall)
            store.setValue("savedState", savedState)
            store.setValue("savedVersion", savedVersion)
            store.sync()
        }

        function start() {
            layout = createTemporaryObject(layoutComponent, stage)
            verify(layout)
            waitForRendering(layout)
            return findChild(layout, "updateSettings")
        }

        function item(name) {
            const found = findChild(layout, name)
            verify(found, name)
            return found
        }

        function fail() {
            AppUpdater.updateStatus = "Update check failed: no signed URL"
            AppUpdater.updateState = 0
        }

        function test_startup_data() {
            return [
                { tag: "nothing saved", pending: false, state: "", version: "", staged: false,
                  checks: 1, asked: 0, after: ["", ""] },
                { tag: "staged update gone", pending: true, state: "ReadyToInstall", version: "2.0", staged: false,
                  checks: 1, asked: 1, after: ["", ""] },
                { tag: "ready without a version", pending: false, state: "ReadyToInstall", version: "", staged: true,
                  checks: 1, asked: 0, after: ["", ""] },
                { tag: "CheckFailed", pending: false, state: "CheckFailed", version: "", staged: false,
                  checks: 1, asked: 0, after: ["", ""] },
                { tag: "InProgress", pending: false, state: "InProgress", version: "2.0", staged: false,
                  checks: 1, asked: 0, after: ["", ""] },
                { tag: "UpdateAvailable", pending: false, state: "UpdateAvailable", version: "2.0", staged: true,
                  checks: 1, asked: 0, after: ["", ""] }
            ]
        }
        function test_startup(data) {
            save(data.pending, data.state, data.version)
            AppUpdater.stagedUpdate = data.staged
            const settings = start()
            compare(AppUpdater.callCount("checkForUpdates"), data.checks)
            compare(AppUpdater.callCount("hasStagedUpdate"), data.asked)
            compare(AppUpdater.callCount("restoreStagedUpdateState"), 0)
            compare([settings.savedState, settings.savedVersion], data.after)
            compare(settings.pendingInstall, data.pending, "a pending install is only logged")
            verify(!item("updateRetryTimer").running)
        }

        function test_restoreStartsNoCheck() {
            save(true, "ReadyToInstall", "2.0")
            AppUpdater.stagedUpdate = true
            const settings = start()
            compare(AppUpdater.callCount("checkForUpdates"), 0)
            compare(AppUpdater.lastArguments("restoreStagedUpdateState"), ["2.0"])
            verify(!item("updateRetryTimer").running)
            compare(settings.pendingInstall, true)
            compare(settings.savedState, "ReadyToInstall")
            compare(settings.savedVersion, "2.0")
            verify(item("installUpdateBtn").visible)
            verify(item("updateSeparator").visible)
        }

        function test_failedChecksKeepOneRetryEveryMinute() {
            const settings = start()
            const timer = item("updateRetryTimer")
            compare(timer.interval, 60000)
            verify(timer.repeat)
            fail()
            verify(timer.running)
            compare(settings.savedState, "CheckFailed")
            const moves = createTemporaryObject(spyComponent, testCase, { target: timer, signalName: "runningChanged" })
            for (let retry = 1; retry <= 3; ++retry) {
                timer.triggered()
                compare(AppUpdater.callCount("checkForUpdates"), 1 + retry)
                compare(AppUpdater.updateState, 1)
                verify(timer.running, "Checking leaves the timer alone")
                fail()
            }
            AppUpdater.updateState = 0 // the same failed state once more
            compare(moves.count, 0, "no failure moves the next retry")
            AppUpdater.updateStatus = "You're up to date!"
            AppUpdater.updateState = 0
            verify(!timer.running)
            compare([settings.pendingInstall, settings.savedState, settings.savedVersion], [false, "", ""])
        }

        function test_failedCheckInADebugBuild() {
            ApplicationController.isDebugMode = true
            save(true, "", "")
            const settings = start()
            settings.savedVersion = "1.9"
            fail()
            verify(!item("updateRetryTimer").running, "no retries")
            compare([settings.pendingInstall, settings.savedState, settings.savedVersion], [true, "", "1.9"])
            compare(item("versionLabel").text, "1.2.0-debug")
        }

        function test_aFullUpdateThroughTheBar() {
            const settings = start()
            compare(item("versionLabel").text, "1.2.0")
            const updateButton = item("updateAvailableBtn")
            const tooltip = findChild(updateButton, "tooltip")
            AppUpdater.latestVersion = ""
            AppUpdater.updateState = 2
            verify(updateButton.visible)
            compare(tooltip.description, "Check for updates")
            compare(tooltip.customTimeout, 3000)
            compare(tooltip.maxWidth, 160)
            compare([settings.savedState, settings.savedVersion], ["UpdateAvailable", ""])
            AppUpdater.latestVersion = "2.1.0"
            compare(tooltip.description, "Version 2.1.0")
            tryVerify(() => updateButton.width > 0, 1000, "laid out")
            mouseClick(updateButton)
            compare(AppUpdater.callCount("downloadAndUpdate"), 1)

            AppUpdater.downloadProgress = 0.555
            AppUpdater.updateState = 3
            verify(!updateButton.visible)
            verify(item("updateDownloadRow").visible)
            compare(item("updateProgressText").text, "56%")
            compare(item("updateProgressBar").value, 0.555)
            compare(settings.savedState, "InProgress")

            AppUpdater.extractionProgress = 0.25
            AppUpdater.updateState = 4
            compare(item("updateProgressText").text, "Preparing...")
            compare(item("updateProgressBar").value, 0.25)

            AppUpdater.updateState = 5
            verify(!item("updateDownloadRow").visible)
            const install = item("installUpdateBtn")
            verify(install.visible)
            tryVerify(() => install.width > 0, 1000, "laid out")
            compare([settings.pendingInstall, settings.savedState, settings.savedVersion], [true, "ReadyToInstall", "2.1.0"])
            mouseClick(install)
            compare(AppUpdater.callCount("installAndRestart"), 1)
            AppUpdater.updateState = 6
            verify(!install.visible && !item("updateSeparator").visible)
            compare(settings.pendingInstall, false)
            compare(settings.savedState, "ReadyToInstall", "kept until the relaunch")
        }

        function test_readyStateIsStoredForTheNextRun() {
            start()
            AppUpdater.latestVersion = "3.0"
            AppUpdater.updateState = 5
            layout.destroy()
            tryVerify(() => store.value("savedState", "") === "ReadyToInstall")
            compare(store.value("savedVersion", ""), "3.0")
            compare(String(store.value("pendingInstall", false)), "true")
        }
    }
}
