// Scrolling the timeline in the app's window, signed in against the dev
// server, drawn with the renderer the app picks on this machine:
//  - 10,000 text messages loaded: the time of each scroll frame (the scroll
//    step, layout, new rows, drawing, until the frame is shown), p50, p99 and
//    max; the resident size with them loaded;
//  - 1,000 messages with a picture each: frames while scrolling to the oldest
//    and back, and how often any picture's bytes were fetched (once each is
//    the aim; the bytes stay cached).
// The history is loaded through the panel's own paging before the scroll
// starts, so that the figures are about scrolling, not about the network.
// VELMORA_BENCH_SLOW_FRAMES=1 prints every frame over 8 ms with its step time.

#include "await_task.h"
#include "data/attachments/attachment_image_loader.h"
#include "dev_server_fixture.h"
#include "fake_credential_store.h"
#include "features/chat/chat_panel.h"
#include "providers/chat_providers.h"
#include "providers/realtime_providers.h"
#include "providers/session_providers.h"
#include "providers/theme_providers.h"
#include "qt_benchmark_main.h"
#include "run_figures.h"
#include "ui_support.h"
#include "window_bench.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

qint64 residentBytes()
{
    QFile statm(u"/proc/self/statm"_s);
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// Posts `count` messages to a channel, a few requests in flight at a time
// (one by one, 10,000 take half a minute). `body(i)` gives each one's JSON.
bool postMessages(const DevServerFixture &server, const QString &channel, int count,
                  const std::function<QJsonObject(int)> &body, const std::function<QString(int)> &token)
{
    QNetworkAccessManager nam;
    int next = 0, finished = 0, failed = 0;
    std::function<void()> send = [&] {
        if (next >= count)
            return;
        const int i = next++;
        QNetworkRequest request(QUrl(server.apiUrl().toString() + u"/channels/%1/messages"_s.arg(channel)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        request.setRawHeader("Authorization", "Bearer " + token(i).toUtf8());
        QNetworkReply *reply = nam.post(request, QJsonDocument(body(i)).toJson(QJsonDocument::Compact));
        QObject::connect(reply, &QNetworkReply::finished, reply, [&, reply] {
            failed += reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 201 ? 0 : 1;
            ++finished;
            reply->deleteLater();
            send();
        });
    };
    for (int i = 0; i < 6; ++i)
        send();
    (void)QTest::qWaitFor([&] { return finished == count; }, 600000);
    return finished == count && failed == 0;
}

QString textBody(int i)
{
    static const QStringList words = {u"plan"_s,   u"meeting"_s,  u"draft"_s, u"release"_s, u"notes"_s,
                                      u"review"_s, u"tomorrow"_s, u"build"_s, u"server"_s,  u"idea"_s};
    QString body = u"Message %1:"_s.arg(i);
    // Mostly a line or two, now and then a paragraph or a few lines.
    const int length = i % 11 == 0 ? 60 : i % 5 == 0 ? 25 : 4 + i % 9;
    for (int w = 0; w < length; ++w)
        body += (w % 17 == 16 ? u"\n"_s : u" "_s) + words.at((i + w * 7) % words.size());
    return body;
}

// A photo-like picture (a gradient and a few shapes in the message's own
// colours), as JPEG.
QByteArray picture(int i)
{
    QImage image(480, 320, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 480, 320);
    g.setColorAt(0, QColor::fromHsv((i * 37) % 360, 160, 230));
    g.setColorAt(1, QColor::fromHsv((i * 37 + 120) % 360, 200, 90));
    p.fillRect(image.rect(), g);
    for (int s = 0; s < 12; ++s) {
        p.setBrush(QColor::fromHsv((i * 13 + s * 29) % 360, 180, 200));
        p.drawEllipse(QPoint((i * 53 + s * 71) % 480, (i * 31 + s * 47) % 320), 20 + s * 3, 14 + s * 2);
    }
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    return bytes;
}

// Runs frames one after another and times each: from the frame's start
// (when the window handles its update request, and the scroll step is
// applied) until it has been shown.
class FrameTimer : public QObject {
public:
    FrameTimer(QQuickWindow *window, std::function<bool()> step) : m_window(window), m_step(std::move(step))
    {
        window->installEventFilter(this);
        connect(window, &QQuickWindow::frameSwapped, this, &FrameTimer::frameShown, Qt::DirectConnection);
        // Where a slow frame's time went: layout (polish) ends where synchronising starts.
        const auto mark = [this](double &at) {
            return [this, &at] { at = double(m_clock.nsecsElapsed()) / 1e6; };
        };
        connect(window, &QQuickWindow::beforeSynchronizing, this, mark(m_synced), Qt::DirectConnection);
        connect(window, &QQuickWindow::beforeRendering, this, mark(m_renderStart), Qt::DirectConnection);
        connect(window, &QQuickWindow::afterRendering, this, mark(m_rendered), Qt::DirectConnection);
    }

    // Frames until the step says it is done; their times in milliseconds.
    std::vector<double> run(int timeoutMs)
    {
        m_running = true;
        m_window->update();
        (void)QTest::qWaitFor([&] { return !m_running; }, timeoutMs);
        m_running = false;
        return m_times;
    }

    // Of each frame, the scroll step itself (moving the list, making rows).
    [[nodiscard]] const std::vector<double> &stepTimes() const { return m_stepTimes; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_running && watched == m_window && event->type() == QEvent::UpdateRequest && !m_inFrame) {
            m_inFrame = true;
            m_clock.start();
            if (!m_step())
                m_running = false;
            m_stepTimes.push_back(double(m_clock.nsecsElapsed()) / 1e6);
        }
        return false;
    }

private:
    void frameShown()
    {
        if (!m_inFrame)
            return;
        m_times.push_back(double(m_clock.nsecsElapsed()) / 1e6);
        if (qEnvironmentVariableIsSet("VELMORA_BENCH_SLOW_FRAMES") && m_times.back() > 8)
            qInfo("slow frame %zu: %.2f ms: step %.2f, layout %.2f, sync %.2f, render %.2f, show %.2f",
                  m_times.size(), m_times.back(), m_stepTimes.back(), m_synced - m_stepTimes.back(),
                  m_renderStart - m_synced, m_rendered - m_renderStart, m_times.back() - m_rendered);
        m_inFrame = false;
        // The next frame right away, queued so that this one finishes first.
        if (m_running)
            QMetaObject::invokeMethod(m_window, [w = m_window] { w->update(); }, Qt::QueuedConnection);
    }

    QQuickWindow *m_window;
    std::function<bool()> m_step;
    QElapsedTimer m_clock;
    std::vector<double> m_times;
    std::vector<double> m_stepTimes;
    bool m_running = false;
    bool m_inFrame = false;
    double m_synced = 0, m_renderStart = 0, m_rendered = 0;
};

void report(benchmark::State &state, const std::vector<double> &frames, const QString &prefix)
{
    const std::string p = prefix.toStdString();
    state.counters[p + "frames"] = double(frames.size());
    state.counters[p + "p50_ms"] = bench::percentile(frames, 0.50);
    state.counters[p + "p99_ms"] = bench::percentile(frames, 0.99);
    state.counters[p + "max_ms"] = frames.empty() ? 0 : *std::max_element(frames.begin(), frames.end());
}

// The app in its window, signed in as the seeded owner, with #general open
// and its whole history loaded through the panel's paging.
struct SignedInApp {
    std::unique_ptr<MountedApp> app;
    ChatPanelState *chat = nullptr;
    QQuickItem *list = nullptr;
    QString error;

    SignedInApp(DevServerFixture &server, int expected)
    {
        app = std::make_unique<MountedApp>(
            AppConfig(server.origin().toString(), true),
            std::vector<Override>{
                credentialStoreProvider.overrideWithValue(
                    std::static_pointer_cast<CredentialStore>(std::make_shared<FakeCredentialStore>())),
                systemAppearanceProvider.overrideWithValue(
                    std::shared_ptr<SystemAppearance>(std::make_shared<FixedAppearance>(false)))});
        auto &session = app->container().notifier(currentUserProvider);
        (void)QTest::qWaitFor([&] { return !session.state().isLoading(); }, 15000);
        await(session.signIn(server.ownerUsername(), server.ownerPassword()));
        QQuickItem *panel = waitForItem(*app, u"chatPanel"_s, 20000);
        chat =
            panel ? qobject_cast<ChatPanelState *>(panel->property("chatState").value<QObject *>()) : nullptr;
        if (!chat) {
            error = u"the chat panel did not show"_s;
            return;
        }
        (void)QTest::qWaitFor(
            [&] { return chat->channelId() == server.generalChannelId() && !chat->loading(); }, 15000);
        while (chat->hasOlder()) {
            if (!chat->loadingMore())
                chat->loadMore();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        list = waitForItem(*app, u"chatTimeline"_s, 10000);
        if (!list || chat->messages().size() < expected)
            error = u"%1 of %2 messages loaded"_s.arg(chat->messages().size()).arg(expected);
        // The newest message at the bottom, as the channel opens.
        QMetaObject::invokeMethod(list, "positionViewAtBeginning");
        QTest::qWait(500);
    }
};

// One step of a scroll: `pixels` up (negative: down) until the list's end.
// The list is moved by its position, as a wheel or touchpad scroll with a
// pixel distance moves it, so that each frame carries exactly one step; the
// step and everything the move sets off (rows made or reused, layout) are
// inside the frame's time. Input delivery itself is not part of the figure.
std::function<bool()> scrollStep(QQuickItem *list, double pixels)
{
    return [list, pixels] {
        if (list->property(pixels > 0 ? "atYBeginning" : "atYEnd").toBool())
            return false;
        list->setProperty("contentY", list->property("contentY").toDouble() - pixels);
        return true;
    };
}

std::string rendererName(QQuickWindow *window)
{
    switch (window->rendererInterface()->graphicsApi()) {
    case QSGRendererInterface::Software:
        return "software";
    case QSGRendererInterface::OpenGL:
        return "opengl";
    default:
        return "other";
    }
}

void BM_ScrollTextTimeline(benchmark::State &state)
{
    constexpr int count = 10000;
    DevServerFixture server;
    if (!server.start()) {
        state.SkipWithError(qPrintable(server.errorString()));
        return;
    }
    const DevServerFixture::Account owner = server.signInOwner();
    const DevServerFixture::Account bob = server.registerUser(u"bob"_s);
    // Authors change every one to four messages, as people take turns.
    if (!postMessages(
            server, server.generalChannelId(), count,
            [](int i) { return QJsonObject{{"body", textBody(i)}}; },
            [&](int i) { return (i / (1 + i % 4)) % 2 ? bob.accessToken : owner.accessToken; })) {
        state.SkipWithError("could not post the history");
        return;
    }
    for (auto _ : state) {
        SignedInApp signedIn(server, count);
        if (!signedIn.error.isEmpty()) {
            state.SkipWithError(qPrintable(signedIn.error));
            return;
        }
        state.counters["rss_mib"] = double(residentBytes()) / (1024.0 * 1024.0);
        // A brisk wheel scroll, 48 pixels a frame (about 2,900 a second at 60
        // frames a second): up through about 1,500 messages, back down to the
        // newest, and up again; the figures are over all three passes.
        std::vector<double> frames, steps;
        for (const double pixels : {48.0, -48.0, 48.0}) {
            FrameTimer timer(&signedIn.app->view(), [step = scrollStep(signedIn.list, pixels),
                                                     n = 0]() mutable { return ++n <= 1500 && step(); });
            const std::vector<double> pass = timer.run(300000);
            frames.insert(frames.end(), pass.begin(), pass.end());
            steps.insert(steps.end(), timer.stepTimes().begin(), timer.stepTimes().end());
        }
        report(state, frames, {});
        report(state, steps, u"step_"_s);
        state.SetLabel(rendererName(&signedIn.app->view()));
    }
}
BENCHMARK(BM_ScrollTextTimeline)->Iterations(1)->Unit(benchmark::kSecond);

void BM_ScrollPictureTimeline(benchmark::State &state)
{
    constexpr int count = 1000;
    DevServerFixture server;
    if (!server.start()) {
        state.SkipWithError(qPrintable(server.errorString()));
        return;
    }
    const DevServerFixture::Account owner = server.signInOwner();
    QStringList ids, urls;
    for (int i = 0; i < count; ++i) {
        const auto r = server.upload(picture(i), u"photo-%1.jpg"_s.arg(i), owner.accessToken);
        if (r.status != 201) {
            state.SkipWithError(r.body.constData());
            return;
        }
        ids << r.json().value(u"id"_s).toString();
        urls << r.json().value(u"url"_s).toString();
    }
    if (!postMessages(
            server, server.generalChannelId(), count,
            [&](int i) {
                return QJsonObject{{"body", u"Photo %1"_s.arg(i)}, {"attachment_ids", QJsonArray{ids.at(i)}}};
            },
            [&](int) { return owner.accessToken; })) {
        state.SkipWithError("could not post the history");
        return;
    }
    for (auto _ : state) {
        SignedInApp signedIn(server, count);
        if (!signedIn.error.isEmpty()) {
            state.SkipWithError(qPrintable(signedIn.error));
            return;
        }
        // A fast flick, 120 pixels a frame, to the oldest picture and back.
        FrameTimer up(&signedIn.app->view(), scrollStep(signedIn.list, 120));
        report(state, up.run(600000), u"up_"_s);
        FrameTimer down(&signedIn.app->view(), scrollStep(signedIn.list, -120));
        report(state, down.run(600000), u"down_"_s);

        const auto loader = signedIn.app->container().read(attachmentImageLoaderProvider);
        int fetched = 0, most = 0;
        for (const QString &url : urls) {
            fetched += loader->fetchCount(url) > 0 ? 1 : 0;
            most = std::max(most, loader->fetchCount(url));
        }
        state.counters["pictures_fetched"] = fetched;
        state.counters["most_fetches_of_one"] = most;
        state.SetLabel(rendererName(&signedIn.app->view()));
    }
}
BENCHMARK(BM_ScrollPictureTimeline)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    bench::prepareWindowBench(VELMORA_BENCH_BUILD_DIR);
    QGuiApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
