#pragma once

#include "CAppDataHandler.h"
#include "CAppSettingList.h"
#include "language_id_t.h"

#include "CUsbHidManager.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

class QLabel;
class QProgressBar;

namespace KORCOMM {

// The way to the keyboard: finds it by its interface string "Kordalis IO",
// attaches the data handler to it, reads its settings, passes its events on,
// and knows the device's language ids.
class CKordalisComm : public QObject
{
    Q_OBJECT

public:
    explicit CKordalisComm(QLabel* statusLabel = nullptr);
    ~CKordalisComm() override;

    // Connects to the first keyboard found, tearing down any earlier
    // connection; the bytes go with commands 0xB5 and 0xB6.
    bool Connect(quint8 cmdB5Argument, quint8 cmdB6Argument);
    bool IsConnected() const { return m_AppDataHandler.m_Connected; }
    void EmitConnectionStatus();
    bool GetCurrentSettings();
    QString GetSerialNumber() const;
    bool RefreshSystemInfo();
    // The buffer handed out belongs to the caller (free()), whatever the result.
    bool ReadLanguageFile(quint8 slot, quint8*& buffer, quint32& count,
                          QProgressBar* bar = nullptr);

    // Language ids.
    QString GetLanguageCode(language_id_t id) const;
    QList<language_id_t> GetLanguageIds() const;
    QStringList GetLanguageCodes() const;
    // False, with no list and no signal, when the keyboard is gone or silent
    // during the scan.
    bool ReadInstalledLanguages();
    QList<language_id_t> GetInstalledLanguages() const { return m_InstalledLanguages; }
    const CAppSettingList& GetSettings() const { return m_Settings; }
    int GetActiveLanguage();
    int IsLanguageInstalled(language_id_t id);
    int SetActiveLanguage(language_id_t id);

    static constexpr int InstalledLanguageHeaderSize = 28;
    static constexpr int LanguageIdHeaderOffset = 20;
    static constexpr int ActiveLanguageSetting = 1;

signals:
    void sig_ConnectionStatus(QString Status);
    void sig_PossibleNewLanguageSetting();
    void sig_InstalledLanguages(KordalisCommInstalledLanguages_t);
    void sig_AsyncEvent(ev_event_t Event);
    void sig_AsyncChord(KORCOMM::CAppReplyReport ChordReport);
    void sig_AsyncDebug(KORCOMM::CAppReplyReport Report);
    void sig_StreamVideo(KORCOMM::CAppReplyReport Report);

private slots:
    void slot_AsyncEvent(CAppDataHandler*, ev_event_t);
    void slot_AsyncChord(CAppDataHandler*, CAppReplyReport);
    void slot_AsyncDebug(CAppDataHandler*, CAppReplyReport);
    void slot_StreamVideo(CAppDataHandler*, CAppReplyReport);

private:
    void InitLanguageCodeTable();
    bool EnsureInstalledLanguagesRead();
    bool ReadInstalledLanguageSlot(quint8 slot, bool& found, language_id_t& id);
    void SetStatusLabel(const QString& text, const QString& styleSheet);
    static bool AnnouncesLanguageChange(const ev_event_t& event);

    QLabel* m_pStatusLabel = nullptr;
    QList<language_id_t> m_InstalledLanguages;
    QMap<language_id_t, QString> m_LanguageCodes;

public:
    // Commands go straight to the data handler. Declared before the HID
    // manager, so the manager (and every read thread calling into the
    // handler) is destroyed first.
    CAppDataHandler m_AppDataHandler;

private:
    CUsbHidManager m_UsbHidManager;
    CAppSettingList m_Settings;
};

} // namespace KORCOMM
