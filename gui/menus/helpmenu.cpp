/*
 * Builds the help menu and leaves the showing to the desktop: every target goes through
 * QDesktopServices, which starts the browser or the viewer registered for the file. The
 * constructor makes the actions and connects each to its slot. The three community slots pass a
 * constant to openPage, while the manual slot puts together a local path from the default locale's
 * language. The slots share no changing state and can run in any order.
 */
#include "gui/menus/helpmenu.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QLocale>
#include <QUrl>

namespace {

const char* const kChatPage = "https://discord.gg/tvk-lumarin";
const char* const kAcademyPage = "https://www.facebook.com/groups/tvk-lumarin-academy";
const char* const kChannelPage = "https://www.youtube.com/@tvk-lumarin";

// Takes plain Latin-1 text; tolerant parsing lets QUrl correct small slips such as an unescaped
// space.
void openPage(const char* address) {
    QDesktopServices::openUrl(QUrl(QLatin1String(address), QUrl::TolerantMode));
}

}  // namespace

HelpMenu::HelpMenu(QWidget* parent) : QMenu(parent) {
    setObjectName(QStringLiteral("HelpMenu"));
    setTitle(tr("&Help"));
    userManualAction = new QAction(QIcon(QStringLiteral(":/Icons/828282/Manual.png")),
                                   tr("&User Manual..."), this);
    userManualAction->setShortcut(QKeySequence::HelpContents);
    discordAction = new QAction(QIcon(QStringLiteral(":/Icons/828282/Discord.png")),
                                tr("Tolvek Discord chat..."), this);
    facebookAction = new QAction(QIcon(QStringLiteral(":/Icons/828282/Facebook.png")),
                                 tr("Tolvek Facebook Academy group..."), this);
    youTubeAction = new QAction(QIcon(QStringLiteral(":/Icons/828282/YouTube.png")),
                                tr("Tolvek YouTube channel..."), this);
    connect(userManualAction, &QAction::triggered, this, &HelpMenu::onUserManualActionTriggered);
    connect(discordAction, &QAction::triggered, this, &HelpMenu::onOpenDiscordActionTriggered);
    connect(facebookAction, &QAction::triggered, this, &HelpMenu::onOpenFacebookActionTriggered);
    connect(youTubeAction, &QAction::triggered, this, &HelpMenu::onOpenYouTubeActionTriggered);
    addAction(userManualAction);
    addSeparator();
    addAction(discordAction);
    addAction(facebookAction);
    addAction(youTubeAction);
}

// Only Italian has a name of its own; German, for instance, gets the English one, so the result is
// never empty.
QString HelpMenu::userManualFileName(QLocale::Language language) {
    return language == QLocale::Italian ? QStringLiteral("Documentazione TVK Lumarin.chm")
                                        : QStringLiteral("TVK Lumarin Documentation.chm");
}

void HelpMenu::onUserManualActionTriggered() {
    // Starts from the program's folder, not the working directory, which depends on how the
    // program was started.
    const QString file = QDir(QCoreApplication::applicationDirPath())
                             .absoluteFilePath(userManualFileName(QLocale().language()));
    // fromLocalFile adds the file scheme, which a QUrl made from the bare path would lack.
    QDesktopServices::openUrl(QUrl::fromLocalFile(file));
}

void HelpMenu::onOpenDiscordActionTriggered() {
    openPage(kChatPage);
}
void HelpMenu::onOpenFacebookActionTriggered() {
    openPage(kAcademyPage);
}
void HelpMenu::onOpenYouTubeActionTriggered() {
    openPage(kChannelPage);
}
