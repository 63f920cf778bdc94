#pragma once

// Several QtTest classes in one executable: each registers itself and the
// shared main runs them all, so an area links once instead of once per class.

#include <QObject>
#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

namespace velmora::test {

using Factory = std::function<std::unique_ptr<QObject>()>;

inline std::vector<Factory> &registry()
{
    static std::vector<Factory> r;
    return r;
}

struct Registration {
    explicit Registration(Factory f) { registry().push_back(std::move(f)); }
};

// Runs every registered class; the exit code counts the classes that failed.
int runAll(int argc, char **argv);

} // namespace velmora::test

#define VELMORA_TEST(Class)                                                                                  \
    static const ::velmora::test::Registration velmoraTestRegistration_##Class(                              \
        [] { return std::unique_ptr<QObject>(std::make_unique<Class>()); });
