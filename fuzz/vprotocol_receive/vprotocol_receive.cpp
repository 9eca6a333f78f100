// Bytes from a unit after the handshake, cut into frames after every 0xF7, as the
// device thread receives them: frame checks, chunk reassembly, ACK and reply
// matching (a PING and a parameter read wait for answers), the clock estimate, the
// inbound command table and the reply decoders behind it.
#include "support/AuthenticatedKalder.h"
#include "support/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput::ensureApplication();
    static AuthenticatedKalder kalder;
    kalder.reconnect();
    if (!kalder.isAuthenticated())
        FuzzInput::fail("the simulated unit did not authenticate");
    FuzzInput input(data, size);
    kalder.receiveStream(input.bytes());
    return 0;
}
