#pragma once

#include <QMenu>
#include <QLocale>
#include <QString>

class QAction;

// "&Help": the user manual and the maker's community pages, opened by the system's
// handlers.
class HelpMenu : public QMenu {
    Q_OBJECT

public:
    explicit HelpMenu(QWidget* parent);

    QAction* userManualAction;
    QAction* discordAction;
    QAction* facebookAction;
    QAction* youTubeAction;

    // The manual's file name for the interface language.
    static QString userManualFileName(QLocale::Language language);

public slots:
    void onUserManualActionTriggered();
    void onOpenDiscordActionTriggered();
    void onOpenFacebookActionTriggered();
    void onOpenYouTubeActionTriggered();
};
