/*
 * Copies the start-up settings into the shared console context, turning the two screen colours
 * into int.
 */
#include "settings/consolesettings.h"

#include "concontext.h"

#include <algorithm>
#include <cstring>

void storeStartupSettingsInContext(const settings::StartupSettings& s)
{
    ConsoleContext& c = conContext();
    c.systemType = s.systemType;
    c.useStenoSoftware = s.useStenoSW;
    c.autoAnswerForTest = s.autoAnsForTst;
    c.ScreenColorBg = int(s.screenColorBg);
    c.ScreenColorFg = int(s.screenColorFg);
    c.ScreenFontSizeIdx = s.screenFontSizeIdx;
    c.ScreenFFontNameIdx = s.screenFFontNameIdx;
    c.serverIndex = s.serverIndex;
    // One byte is kept for the terminator: a host longer than the field is cut to the field size
    // minus one.
    const size_t n = std::min(s.serverHost.size(), sizeof c.serverHost - 1);
    std::memcpy(c.serverHost, s.serverHost.data(), n);
    c.serverHost[n] = '\0';
}
