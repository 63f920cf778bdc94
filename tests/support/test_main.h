#pragma once

#include "test_registry.h"

#include <QGuiApplication>

// The whole main of a test executable whose classes need a GUI application.
#define VELMORA_TEST_MAIN_GUI                                                                       \
    int main(int argc, char **argv)                                                                 \
    {                                                                                               \
        QGuiApplication app(argc, argv);                                                            \
        return ::velmora::test::runAll(argc, argv);                                                 \
    }

inline int velmora::test::runAll(int argc, char **argv)
{
    // VELMORA_TEST_ONLY names one class to run (a test that re-runs itself as a child).
    const QByteArray only = qgetenv("VELMORA_TEST_ONLY");
    int failed = 0;
    for (const auto &make : registry()) {
        auto object = make();
        if (!only.isEmpty() && only != object->metaObject()->className())
            continue;
        if (QTest::qExec(object.get(), argc, argv) != 0)
            ++failed;
    }
    return failed;
}
