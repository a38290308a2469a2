// Real screenshots of a session that starts waiting: the built `brindleaf` on
// the gallery's X server with an XEmbed tray host and the real dunst as the
// notification server. A Claude Code session works, another starts asking a
// question: the notification it gets, and the dashboard a click on the icon
// opens then. The README shows both.
#include "tools/gallery/GalleryRegistry.hpp"
#include "tools/gallery/TrayDesktopSession.hpp"

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace brindleaf::gallery {

namespace {

const QString pageName = QStringLiteral("notification");

// dunst on the session bus of the gallery's X server, below trayer's panel.
class Dunst {
public:
    Dunst() {
        QFile config(folder_.path() + "/dunstrc");
        if (config.open(QIODevice::WriteOnly))
            config.write("[global]\n"
                         "    monitor = 0\n    follow = none\n"
                         "    width = 380\n    origin = top-right\n    offset = 12x40\n"
                         "    font = DejaVu Sans 10\n    padding = 10\n    horizontal_padding = 12\n"
                         "    frame_width = 1\n    frame_color = \"#5a6b7c\"\n    corner_radius = 6\n"
                         "    markup = full\n    show_indicators = false\n    format = \"<b>%s</b>\\n%b\"\n"
                         "[urgency_normal]\n    background = \"#f4f6f8\"\n    foreground = \"#1d2530\"\n"
                         "    timeout = 0\n");
        config.close();
        process_.start(QStringLiteral("dunst"), {QStringLiteral("-config"), config.fileName()});
    }
    ~Dunst() {
        process_.terminate();
        process_.waitForFinished(5000);
    }
    bool isRunning() {
        return !TrayDesktopSession::run(QStringLiteral("dunstctl"),
                                        {QStringLiteral("count"), QStringLiteral("displayed")})
                    .trimmed()
                    .isEmpty();
    }
    static std::optional<QRect> shown() {
        const QString ids = TrayDesktopSession::run(QStringLiteral("xdotool"),
                                                    {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                     QStringLiteral("--class"), QStringLiteral("Dunst")});
        const QString id = ids.section(QLatin1Char('\n'), 0, 0).trimmed();
        if (id.isEmpty()) return std::nullopt;
        return TrayDesktopSession::windowById(id);
    }

private:
    QTemporaryDir folder_;
    QProcess process_;
};

void shoot(GalleryOutput& output) {
    Dunst dunst;
    if (!TrayDesktopSession::waitFor([&] { return dunst.isRunning(); })) {
        std::fprintf(stderr, "brindleaf-gallery: dunst did not come up on the session bus\n");
        return;
    }
    TrayDesktopSession session(TrayDesktopSession::Welcome::alreadyShown, 200);
    session.writeWorkingClaudeSession();
    if (!session.launch()) return;
    const QRect icon = *session.icon();
    QThread::msleep(2000); // the first snapshot: what is there at start is never told
    session.writeWaitingClaudeSession();
    std::optional<QRect> notification;
    if (!TrayDesktopSession::waitFor([&] { return (notification = Dunst::shown()).has_value(); })) {
        std::fprintf(stderr, "brindleaf-gallery: no notification was shown\n");
        return;
    }
    QThread::msleep(500);
    output.savePNG(QStringLiteral("desktop/notification"),
                   TrayDesktopSession::grab(notification->adjusted(-12, -12, 12, 12)));
    TrayDesktopSession::run(QStringLiteral("dunstctl"), {QStringLiteral("close-all")});

    TrayDesktopSession::click(icon.center());
    std::optional<QRect> dashboard;
    if (!TrayDesktopSession::waitFor([&] {
            return (dashboard = TrayDesktopSession::window(QStringLiteral("Brindleaf Dashboard"))).has_value();
        })) {
        std::fprintf(stderr, "brindleaf-gallery: the dashboard did not open\n");
        return;
    }
    QThread::msleep(800);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    output.savePNG(QStringLiteral("desktop/dashboard"),
                   TrayDesktopSession::grab(dashboard->adjusted(-12, -12, 12, 12).intersected(screen)));
}

void render(GalleryOutput& output) { TrayDesktopSession::runOnX(pageName, output, shoot); }

const bool registered = registerGalleryPage({pageName.toStdString(), render});

} // namespace

} // namespace brindleaf::gallery
