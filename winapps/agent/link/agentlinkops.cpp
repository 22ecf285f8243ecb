/*
 * Provides the base defaults and a fallback that fails every call until setAgentLinkOps installs a
 * real implementation. agentLinkOps picks whichever is current at each call.
 */
#include "link/agentlinkops.h"

#include <cstdio>
#include <cstdlib>

AgentLinkOps::~AgentLinkOps() = default;

int AgentLinkOps::txChangePasswd(const char*, int, const char*, int)
{
    return -1;
}

QString AgentLinkOps::soundInitFailure()
{
    return QString();
}

int AgentLinkOps::lastConnectError()
{
    return 0;
}

namespace {

// Used until the application installs the real operations.
class MissingOps : public AgentLinkOps {
public:
    int soundInit() override { return -1; }
    QString outputDeviceName() override { return QString(); }
    int txLogin(const char*, int, const char*, int, const char*, int, int, int, int) override
    {
        return -1;
    }
    int socketStart(const char*, int) override { return -1; }
    void shutdown(int code) override
    {
        std::fprintf(stderr, "QuillonAgent: shutdown %d\n", code);
        std::fflush(nullptr);
        // _Exit ends the process at once, without atexit handlers or static destructors.
        std::_Exit(1);
    }
};

AgentLinkOps* g_ops = nullptr;

}  // namespace

AgentLinkOps& agentLinkOps()
{
    // Built on first use and never replaced, so the fallback is there whenever no implementation
    // is installed.
    static MissingOps missing;
    return g_ops ? *g_ops : missing;
}

void setAgentLinkOps(AgentLinkOps* ops)
{
    g_ops = ops;
}
