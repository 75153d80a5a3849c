/*
 * Manages the connection to the keyboard and the language features built on it. Connect enumerates
 * HID devices that match the keyboard's interface string and attaches the first device's first
 * pipe to the data handler. The connection holds only once the settings list is read. Reports the
 * handler delivers to this object's slots are passed on as this object's own signals. Installed
 * languages are found by reading language file headers slot by slot into m_InstalledLanguages,
 * which Connect clears and the language queries fill lazily; the active-language setting holds a
 * position in that list.
 */
#include "CKordalisComm.h"

#include "CUsbHidDevice.h"
#include "CUsbHidPipe.h"

#include <QLabel>
#include <QProgressBar>

#include <cstdlib>

namespace KORCOMM {

namespace {

const char* const KeyboardInterfaceString = "Kordalis IO";
const char* const ConnectedText = "Connected to Kordalis.";
const char* const NotConnectedText = "Not connected to Kordalis.";
const char* const SettingsFailedText = "Failed to retrieve current settings.";
const char* const NotFoundText = "Kordalis not found. Make sure it is connected.";
const char* const ErrorStyle = "color: red;";

constexpr quint8 EventTypeLanguageSwitch = 0x20;
constexpr quint8 EventTypeLanguageChanged = 0x31;
constexpr quint16 LanguageSwitchValueFirst = 101;
constexpr quint16 LanguageSwitchValueLast = 102;
constexpr int LastLanguageSlot = 255;
constexpr quint16 NoLanguageId = 0xFFFF;

struct LanguageCodeEntry
{
    quint16 id;
    const char* code;
};

// Maps each language id to its three-letter code. Several ids share one code, and the static
// assert below keeps the entry count at 64.
const LanguageCodeEntry LanguageCodeTable[] = {
    {150, "alb"}, {151, "ara"}, {152, "bul"}, {153, "cat"}, {154, "afr"}, {155, "chi"},
    {156, "arm"}, {157, "hrv"}, {158, "asm"}, {159, "aze"}, {160, "cze"}, {161, "bos"},
    {165, "dan"}, {170, "dut"}, {171, "dut"}, {172, "dut"}, {173, "dut"}, {174, "dut"},
    {175, "dut"}, {176, "dut"}, {177, "dut"}, {180, "eng"}, {181, "eng"}, {183, "eng"},
    {185, "est"}, {190, "fin"}, {195, "fre"}, {197, "fry"}, {200, "ger"}, {202, "ger"},
    {205, "gre"}, {210, "hin"}, {220, "hun"}, {225, "ice"}, {226, "ind"}, {230, "ita"},
    {231, "kaz"}, {232, "kor"}, {235, "jpn"}, {236, "lav"}, {237, "lit"}, {238, "mac"},
    {239, "mal"}, {240, "nor"}, {241, "per"}, {242, "pol"}, {245, "por"}, {250, "rum"},
    {255, "rus"}, {256, "sin"}, {258, "slo"}, {260, "slv"}, {265, "spa"}, {267, "srp"},
    {268, "srp"}, {269, "swe"}, {270, "swe"}, {271, "swe"}, {272, "swe"}, {273, "swe"},
    {274, "swe"}, {278, "tur"}, {280, "ukr"}, {282, "vie"},
};

static_assert(sizeof LanguageCodeTable / sizeof LanguageCodeTable[0] == 64,
              "the device knows 64 language ids");

} // namespace

CKordalisComm::CKordalisComm(QLabel* statusLabel) : QObject(nullptr)
{
    // Registered so these types can travel through queued signal connections.
    qRegisterMetaType<KordalisCommInstalledLanguages_t>("KordalisCommInstalledLanguages_t");
    qRegisterMetaType<language_id_t>("language_id_t");
    InitLanguageCodeTable();
    m_pStatusLabel = statusLabel;
}

CKordalisComm::~CKordalisComm() = default;

void CKordalisComm::InitLanguageCodeTable()
{
    for (const LanguageCodeEntry& entry : LanguageCodeTable) {
        m_LanguageCodes.insert(language_id_t(entry.id), QString::fromLatin1(entry.code));
    }
}

bool CKordalisComm::Connect(quint8 cmdB5Argument, quint8 cmdB6Argument)
{
    // Each attempt starts from an empty device list, so a keyboard found earlier is not reused.
    m_UsbHidManager.SetFilter(0, 0, QString(), QString::fromLatin1(KeyboardInterfaceString), -1);
    m_UsbHidManager.RemoveAllDevices();
    m_UsbHidManager.Enumerate();
    if (m_UsbHidManager.GetDeviceCount() == 0) {
        m_AppDataHandler.m_Connected = false;
        EmitConnectionStatus();
        return false;
    }

    // The null data-available slot leaves that signal unconnected here; the other four go to this
    // object's slots.
    m_AppDataHandler.Init(this, nullptr, SLOT(slot_AsyncEvent(CAppDataHandler*, ev_event_t)),
                          SLOT(slot_AsyncChord(CAppDataHandler*, CAppReplyReport)),
                          SLOT(slot_AsyncDebug(CAppDataHandler*, CAppReplyReport)),
                          SLOT(slot_StreamVideo(CAppDataHandler*, CAppReplyReport)), true);
    CUsbHidDevice* device = m_UsbHidManager.GetDevice(0);
    // A pipe whose report sizes the protocol cannot use is not attached; the
    // settings read below then fails like any other unusable keyboard.
    m_AppDataHandler.AttachPipe(device ? device->GetPipe(0) : nullptr);

    // Raised before the settings read, and lowered again below if that read fails.
    m_AppDataHandler.m_Connected = true;
    // Clearing the cache makes the next language query rescan the slots of the keyboard just
    // connected.
    m_InstalledLanguages.clear();

    // A successful read is what makes the connection count. The two commands and the
    // language-change hint follow only then, and the results of both commands are ignored.
    if (GetCurrentSettings()) {
        SetStatusLabel(QString::fromLatin1(ConnectedText), QString());
        m_AppDataHandler.SendCmdB5(cmdB5Argument);
        m_AppDataHandler.SendCmdB6(cmdB6Argument);
        emit sig_PossibleNewLanguageSetting();
        EmitConnectionStatus();
        return true;
    }
    SetStatusLabel(QString::fromLatin1(NotFoundText), QString::fromLatin1(ErrorStyle));
    m_AppDataHandler.m_Connected = false;
    EmitConnectionStatus();
    return false;
}

void CKordalisComm::EmitConnectionStatus()
{
    emit sig_ConnectionStatus(
        QString::fromLatin1(IsConnected() ? ConnectedText : NotConnectedText));
}

bool CKordalisComm::GetCurrentSettings()
{
    if (!IsConnected()) {
        return false;
    }
    // Fills m_Settings in place. On failure the status label shows the error, but the connection
    // flag is left as it is.
    if (m_AppDataHandler.GetSettings(m_Settings)) {
        return true;
    }
    SetStatusLabel(QString::fromLatin1(SettingsFailedText), QString::fromLatin1(ErrorStyle));
    return false;
}

QString CKordalisComm::GetSerialNumber() const
{
    if (!IsConnected()) {
        // A placeholder stands in for the system info when there is no connection.
        return QStringLiteral("<not connected>");
    }
    return m_AppDataHandler.m_SystemInfo.GetSerialNumber();
}

bool CKordalisComm::RefreshSystemInfo()
{
    return IsConnected() && m_AppDataHandler.GetSystemInfo(nullptr);
}

bool CKordalisComm::ReadLanguageFile(quint8 slot, quint8*& buffer, quint32& count,
                                     QProgressBar* bar)
{
    if (!IsConnected()) {
        return false;
    }
    // The bar is reset before the transfer; ReadFile then drives it.
    if (bar) {
        bar->setValue(0);
    }
    return m_AppDataHandler.ReadFile(FileTypeLanguage, slot, buffer, count, 0, bar);
}

void CKordalisComm::SetStatusLabel(const QString& text, const QString& styleSheet)
{
    if (m_pStatusLabel) {
        // The label is optional; without one, status texts are dropped.
        m_pStatusLabel->setText(text);
        m_pStatusLabel->setStyleSheet(styleSheet);
    }
}

// ---------------------------------------------------------------------------
// Events from the read thread, delivered queued

bool CKordalisComm::AnnouncesLanguageChange(const ev_event_t& event)
{
    // Type 0x31 always counts. Type 0x20 counts only with a value from 101 to 102, so 0x20 with
    // 100 passes on as an ordinary event.
    if (event.GetType() == EventTypeLanguageChanged) {
        return true;
    }
    return event.GetType() == EventTypeLanguageSwitch &&
           event.GetValue() >= LanguageSwitchValueFirst &&
           event.GetValue() <= LanguageSwitchValueLast;
}

void CKordalisComm::slot_AsyncEvent(CAppDataHandler*, ev_event_t event)
{
    if (AnnouncesLanguageChange(event)) {
        // The hint goes out before the event itself is forwarded.
        emit sig_PossibleNewLanguageSetting();
    }
    emit sig_AsyncEvent(event);
}

void CKordalisComm::slot_AsyncChord(CAppDataHandler*, CAppReplyReport report)
{
    emit sig_AsyncChord(report);
}

void CKordalisComm::slot_AsyncDebug(CAppDataHandler*, CAppReplyReport report)
{
    emit sig_AsyncDebug(report);
}

void CKordalisComm::slot_StreamVideo(CAppDataHandler*, CAppReplyReport report)
{
    emit sig_StreamVideo(report);
}

// ---------------------------------------------------------------------------
// Language ids and installed languages

QString CKordalisComm::GetLanguageCode(language_id_t id) const
{
    // An id missing from the table gives an empty string.
    return m_LanguageCodes.value(id);
}

QList<language_id_t> CKordalisComm::GetLanguageIds() const
{
    return m_LanguageCodes.keys();
}

QStringList CKordalisComm::GetLanguageCodes() const
{
    return QStringList(m_LanguageCodes.values());
}

bool CKordalisComm::ReadInstalledLanguageSlot(quint8 slot, bool& found, language_id_t& id)
{
    quint8* buffer = nullptr;
    quint32 count = 0;
    // Asks for at most the header's size. A slot counts as holding a language only when exactly
    // that many bytes arrive.
    const bool read = m_AppDataHandler.ReadFile(FileTypeLanguage, slot, buffer, count,
                                                InstalledLanguageHeaderSize, nullptr);
    found = read && buffer && count == quint32(InstalledLanguageHeaderSize);
    if (found) {
        const quint8* field = buffer + LanguageIdHeaderOffset;
        // The id is little-endian: bytes 0x96, 0x00 give 150.
        id = language_id_t(quint16(field[0] | (field[1] << 8)));
    }
    // The buffer belongs to this caller whatever ReadFile returned, and freeing null does nothing.
    std::free(buffer);
    // Tells whether the read itself succeeded, apart from whether a language was found.
    return read;
}

// The scan ends at the first slot the keyboard refuses. A keyboard that is
// gone or silent may hold languages beyond the slot it failed at: then the
// scan gives false, keeps no list and announces none.
bool CKordalisComm::ReadInstalledLanguages()
{
    m_InstalledLanguages.clear();
    // Slots 0 to 255 are tried until one fails. A read that succeeds without a full header is
    // skipped, and the scan goes on.
    for (int slot = 0; slot <= LastLanguageSlot; ++slot) {
        bool found = false;
        language_id_t id;
        if (!ReadInstalledLanguageSlot(quint8(slot), found, id)) {
            // Only a gone or silent keyboard aborts the scan. Any other failure just ends it, and
            // what was found so far is kept and announced.
            if (CAppDataHandler::IsKeyboardUnreachable(m_AppDataHandler.LastReadFailure())) {
                m_InstalledLanguages.clear();
                return false;
            }
            break;
        }
        if (found) {
            m_InstalledLanguages.append(id);
        }
    }
    // The announced map pairs each cached id with its code, which is empty for ids missing from
    // the table.
    KordalisCommInstalledLanguages_t installed;
    for (language_id_t id : qAsConst(m_InstalledLanguages)) {
        installed.insert(id, GetLanguageCode(id));
    }
    emit sig_InstalledLanguages(installed);
    return true;
}

bool CKordalisComm::EnsureInstalledLanguagesRead()
{
    // An empty cache counts as unread, so a keyboard with no installed languages is rescanned on
    // every call.
    return !m_InstalledLanguages.isEmpty() || ReadInstalledLanguages();
}

int CKordalisComm::GetActiveLanguage()
{
    if (!EnsureInstalledLanguagesRead()) {
        // -2 means the state could not be read: the scan or the setting read failed.
        return -2;
    }
    quint16 value = 0;
    if (!m_AppDataHandler.GetSetting(m_Settings, ActiveLanguageSetting, value)) {
        return -2;
    }
    // Only the low byte is a position in the cached list; a value of 0x0102 selects position 2.
    const int slot = value & 0xFF;
    if (slot >= m_InstalledLanguages.size()) {
        // -1 means no known language: the position lies beyond the cached list, or the entry holds
        // NoLanguageId.
        return -1;
    }
    const quint16 id = m_InstalledLanguages.at(slot);
    return id == NoLanguageId ? -1 : int(id);
}

int CKordalisComm::IsLanguageInstalled(language_id_t id)
{
    if (!IsConnected() || !EnsureInstalledLanguagesRead()) {
        return -1;
    }
    return m_InstalledLanguages.contains(id) ? 1 : 0;
}

int CKordalisComm::SetActiveLanguage(language_id_t id)
{
    if (!IsConnected() || !EnsureInstalledLanguagesRead()) {
        return -1;
    }
    // The position in the cache is the value the active-language setting takes.
    const int slot = m_InstalledLanguages.indexOf(id);
    if (slot < 0) {
        return -1;
    }
    const int active = GetActiveLanguage();
    // Both -1 and -2 from GetActiveLanguage end here as -2.
    if (active < 0) {
        return -2;
    }
    if (active == int(id.Value())) {
        // 2 means the language is already active and nothing is written.
        return 2;
    }
    // Returns 0 when the settings list has no active-language descriptor, or when the position
    // lies outside the range in the low bytes of m_Min and m_Max. Example: min 0 and max 3 refuse
    // position 4.
    if (m_Settings.size() <= ActiveLanguageSetting) {
        return 0;
    }
    const CAppSetting& descriptor = m_Settings.at(ActiveLanguageSetting);
    if (slot < (descriptor.m_Min & 0xFF) || slot > (descriptor.m_Max & 0xFF)) {
        return 0;
    }
    // The result is 1 only when the write succeeds; SetSetting's type test still applies to the
    // value.
    return m_AppDataHandler.SetSetting(m_Settings, ActiveLanguageSetting, quint16(slot)) ? 1 : 0;
}

} // namespace KORCOMM
