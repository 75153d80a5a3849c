#pragma once

#include "SimulatedKeyboardOptions.h"

#include <QList>
#include <QString>
#include <QtGlobal>

// What an update-run fixture stands up: the keyboard and what it holds, and the
// repository the run fetches from. The defaults describe the ordinary case: a keyboard
// with English (180), German (200) and Spanish (265) installed and an old string table
// and u2kc table stored, and a repository that has a newer file for each of them, for
// German (202) and for two languages the keyboard lacks (150, 282).
struct UpdateRunOptions
{
    UpdateRunOptions();

    // The keyboard's identity, installed languages, latency and the like.
    SimulatedKeyboardOptions keyboard;
    // false: the fixture sysfs tree holds no keyboard at all.
    bool plugKeyboard = true;
    // Old system images stored on the keyboard before the run (type 3 and 2, index 0).
    bool oldSystemImagesOnKeyboard = true;

    // The repository's base directory below the server's root (no leading or trailing
    // slash); the engine's base address is "127.0.0.1:<port>/" followed by it.
    QString basePath = QStringLiteral("kordalis/zorbel");
    // Language ids the repository's base directory holds a file for, one file each,
    // named "language-<id>.ktf".
    QList<quint16> repositoryLanguages = {150, 180, 200, 202, 265, 282};
    // Total size of each repository language file and system image, header included;
    // 0 keeps the image builder's default body.
    int languageFileSize = 0;
    int systemImageSize = 0;
};
