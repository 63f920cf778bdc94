#include "data/platform/keychain_credential_store.h"

#include <QCoro/QCoroSignal>
#include <qt6keychain/keychain.h>

#include <memory>

namespace velmora {

namespace {

// Jobs are owned here rather than deleting themselves: the coroutine reads the
// result after the finished signal, which an auto-deleting job would outlive.
template <class Job>
std::unique_ptr<Job> makeJob(const QString &service, const QString &key)
{
    auto job = std::make_unique<Job>(service);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

// Whether the job finished within the time limit.
QCoro::Task<bool> finishedInTime(QKeychain::Job *job, std::chrono::milliseconds timeout)
{
    job->start(); // queued: the finished signal comes from a later event
    const auto finished = co_await qCoro(job, &QKeychain::Job::finished, timeout);
    co_return finished.has_value();
}

// A job that did not answer is left to delete itself whenever it does.
template <class Job>
[[noreturn]] void failUnanswered(std::unique_ptr<Job> job)
{
    job.release()->setAutoDelete(true);
    throw CredentialStoreError("the credential store did not answer");
}

[[noreturn]] void fail(const QKeychain::Job &job)
{
    throw CredentialStoreError(job.errorString().toStdString());
}

} // namespace

KeychainCredentialStore::KeychainCredentialStore(QString service, std::chrono::milliseconds timeout)
    : m_service(std::move(service)), m_timeout(timeout)
{
}

QCoro::Task<std::optional<QString>> KeychainCredentialStore::read(QString key)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(m_service, key);
    if (!co_await finishedInTime(job.get(), m_timeout))
        failUnanswered(std::move(job));
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        fail(*job);
    co_return job->textData();
}

QCoro::Task<> KeychainCredentialStore::write(QString key, QString value)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(m_service, key);
    job->setTextData(value);
    if (!co_await finishedInTime(job.get(), m_timeout))
        failUnanswered(std::move(job));
    if (job->error() != QKeychain::NoError)
        fail(*job);
}

QCoro::Task<> KeychainCredentialStore::remove(QString key)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(m_service, key);
    if (!co_await finishedInTime(job.get(), m_timeout))
        failUnanswered(std::move(job));
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        fail(*job);
}

} // namespace velmora
