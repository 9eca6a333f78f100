// The journal of a remote-script install, read at every start. Only its parse:
// the recovery it drives works on the paths it names, which a fuzzer must not.
#include "daw/ScriptInstallJournal.h"
#include "support/FuzzInput.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    QString error;
    const ScriptInstallJournal journal = ScriptInstallJournal::parse(input.bytes(), &error);
    if (!error.isEmpty())
        return 0;
    // What was read is written back as a journal that reads the same.
    QString again;
    if (ScriptInstallJournal::parse(journal.toJson(), &again).toJson() != journal.toJson()
        || !again.isEmpty())
        std::abort();
    return 0;
}
