#pragma once

// For a benchmark that needs Janus: outside Janus's private network namespace
// the binary runs itself again through tests/media/with-janus (compiled in as
// VELMORA_WITH_JANUS), which needs the sound server of scripts/with-test-env.

#include <QtGlobal>
#include <unistd.h>
#include <vector>

namespace velmora::bench {

// Returns only when Janus is around already; otherwise the process is replaced.
inline void runBesideJanus(int argc, char **argv, const char *withJanus)
{
    if (!qEnvironmentVariableIsEmpty("VELMORA_JANUS_TOKEN_SECRET"))
        return;
    std::vector<char *> args{const_cast<char *>(withJanus)};
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(withJanus, args.data());
    _exit(127);
}

} // namespace velmora::bench
