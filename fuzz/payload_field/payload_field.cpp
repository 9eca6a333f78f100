// A binary payload read through the fields of one section of one command of the
// embedded schema, as the command's decodePayload reads it. The first byte picks
// the command and section, the rest is the payload.
#include "device/protocol/CommandMessageType.h"
#include "device/protocol/VProtocolCommandRegistry.h"
#include "support/FuzzInput.h"

#include <algorithm>

namespace {

// Flattens the schema into a table of non-empty field sections, then decodes each input against
// one entry and checks how many values come back. The table is built on the first input and shared
// by later ones, so a selector keeps its meaning throughout a run.
struct Section
{
    // Held by value, since the registry it came from is gone once loadSections returns.
    CommandDefinition command;
    CommandMessageType type;
    bool request;
};

QList<Section> loadSections()
{
    VProtocolCommandRegistry registry;
    if (!registry.loadSchema(QString::fromLatin1(VProtocolCommandRegistry::kEmbeddedSchemaPath)))
        FuzzInput::fail("the embedded schema did not load");
    QList<Section> sections;
    const QStringList types = registry.availableDeviceTypes();
    for (const QString& deviceType : types) {
        QList<CommandDefinition> commands = registry.getMergedCommandSet(deviceType).allCommands();
        // Ordering by id keeps a selector from depending on the order allCommands happens to give.
        std::sort(commands.begin(), commands.end(),
            [](const CommandDefinition& a, const CommandDefinition& b) { return a.id < b.id; });
        for (const CommandDefinition& command : commands) {
            for (const CommandMessageType type : { CommandMessageType::Notification,
                     CommandMessageType::RequestWithAck, CommandMessageType::RequestWithReply }) {
                for (const bool request : { true, false }) {
                    // A command adds up to six entries, three types in two directions; empty ones
                    // would leave nothing to decode.
                    if (!command.getPayloadFields(type, request).isEmpty())
                        sections.append(Section { command, type, request });
                }
            }
        }
    }
    return sections;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    static const QList<Section> sections = loadSections();
    // Also keeps the modulo below from dividing by zero.
    if (sections.isEmpty())
        FuzzInput::fail("the schema has no payload fields");
    // With 10 sections, selector 23 picks index 3.
    const Section& section = sections.at(input.selector() % sections.size());
    const QList<QVariant> values = section.command.decodePayload(input.rest(), section.type, section.request);
    // Fewer values than fields is accepted.
    if (values.size() > section.command.getPayloadFields(section.type, section.request).size())
        FuzzInput::fail("more values than fields");
    return 0;
}
