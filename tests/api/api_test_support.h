#pragma once

#include "await_task.h"
#include "core/config.h"
#include "core/logging.h"
#include "data/api/api_client.h"
#include "domain/json_reader.h"
#include "fake_authenticator.h"
#include "fake_http_server.h"

#include <QtTest>

#include <memory>

// JSON written with single quotes for double ones (moc misreads raw strings).
inline QByteArray J(const char *text)
{
    return QByteArray(text).replace('\'', '"');
}

// An ApiClient pointed at a fake server, with short time-outs.
struct FakeServerClient {
    explicit FakeServerClient(FakeHttpServer::Handler handler = {},
                              std::chrono::milliseconds timeout = std::chrono::milliseconds(1500))
        : server(std::move(handler)), auth(std::make_shared<FakeAuthenticator>()),
          api(velmora::AppConfig(server.origin(), true), auth, velmora::Logger(),
              velmora::TransportTimeouts{timeout, timeout, timeout})
    {
    }

    FakeHttpServer server;
    std::shared_ptr<FakeAuthenticator> auth;
    velmora::ApiClient api;
};

// Captures log lines while alive.
class LogCapture {
public:
    LogCapture()
    {
        m_previous = velmora::logging::setSink(
            [this](velmora::LogLevel level, const QString &, const QString &message) {
                lines << velmora::logging::formatLine(level, message);
            });
    }
    ~LogCapture() { velmora::logging::setSink(m_previous); }
    QStringList lines;

private:
    velmora::logging::Sink m_previous;
};

// The error a task fails with; fails the test when it succeeds or fails otherwise.
template <typename E, typename T>
E failureOf(QCoro::Task<T> task)
{
    try {
        velmora::test::await(std::move(task));
    } catch (const E &error) {
        return error;
    } catch (const std::exception &other) {
        throw std::runtime_error(std::string("failed with another error: ") + other.what());
    }
    throw std::runtime_error("the task did not fail");
}
