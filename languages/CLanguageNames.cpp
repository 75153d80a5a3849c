/*
 * Loads a language table from a JSON resource into a map keyed by ISO 639-2 code, where each entry
 * holds names per language, an ISO 639-1 code and a flag file, plus code lists for right-to-left
 * script and translation-service support. The constructor registers the resources, loads the
 * table, then takes the interface language and country from the system locale; LoadTable
 * re-derives the 639-2 form because it depends on the table. Lookups convert between the two code
 * forms by scanning entries and build composite display names. Fill methods populate combo boxes,
 * list widgets and menus in map key order, and removal methods shrink the table but spare the
 * current interface language unless forced.
 */
#include "CLanguageNames.h"

#include "CatalogueResources.h"

#include <QComboBox>
#include <QFile>
#include <QIcon>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QMenu>

namespace {

// Plain character constants: the catalogue is built before main, while
// another unit's QString constants may not be built yet.
constexpr char kTablePath[] = ":/other/res/languagenames.json";
// Serves both as the name key used when an entry lacks the requested language and as the code
// GetDisplayName treats as English.
constexpr char kEnglish[] = "eng";
constexpr char kFlagKey[] = "FLAG";
constexpr char kIso6391Key[] = "ISO639-1";
constexpr char kNameSeparator[] = " / ";

// With KeepEmptyParts, "a,,b" gives three parts, and an empty text gives one empty part rather
// than none, so a list whose key is missing from the JSON holds a single empty string.
QStringList SplitKeepingEmptyParts(const QString& text, QChar separator)
{
    return text.split(separator, Qt::KeepEmptyParts, Qt::CaseSensitive);
}

QStringList SplitList(const QVariantMap& root, const QString& key)
{
    return SplitKeepingEmptyParts(root.value(key).toString(), QLatin1Char(','));
}

// An unreadable resource yields an empty array, which LoadTable turns into an empty table rather
// than an error.
QByteArray ReadTableFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

// A locale name with region, such as "xx_YY", gives two parts; a name without an underscore gives
// one, so GetLocaleCountry then returns an empty string through value(1).
QStringList SystemLocaleNameParts()
{
    return SplitKeepingEmptyParts(QLocale::system().name(), QLatin1Char('_'));
}

// The code is stored as the action's data so the connected slot can read back which language was
// chosen; both receiver and slot must be given for a connection to be made, and the current
// language is shown in bold.
void AddLanguageAction(QMenu* menu, const QIcon& flag, const QString& text, const QString& code,
                       bool isCurrent, const QObject* receiver, const char* slot)
{
    QAction* action = menu->addAction(flag, text);
    if (receiver && slot) {
        QObject::connect(action, SIGNAL(triggered(bool)), receiver, slot);
    }
    action->setData(QVariant(code));
    if (isCurrent) {
        QFont font = action->font();
        font.setWeight(QFont::Bold);
        action->setFont(font);
    }
}

} // namespace

// The resources must be registered before Load reads the table path, and the 639-2 form is derived
// only after the table exists, since the lookup scans it.
CLanguageNames::CLanguageNames()
{
    RegisterCatalogueResources();
    Load();
    m_LanguageIso6391 = GetLocaleLanguage();
    m_LanguageIso6392 = Iso6391ToIso6392(m_LanguageIso6391);
    m_Country = GetLocaleCountry();
}

void CLanguageNames::Load()
{
    LoadTable(ReadTableFile(QLatin1String(kTablePath)));
}

void CLanguageNames::LoadTable(const QByteArray& json)
{
    // Anything but a JSON object (no file, no JSON, an array) loads as empty.
    const QVariantMap root = QJsonDocument::fromJson(json).object().toVariantMap();
    // Missing keys leave an empty prefix and an empty table, so every later lookup reports the
    // code as unknown.
    m_FlagPrefix = root.value(QStringLiteral("flag-prefix")).toString();
    m_Table = root.value(QStringLiteral("ISO639-2")).toMap();
    m_NoSupportGoogle = SplitList(root, QStringLiteral("nosupport-google"));
    m_NoSupportBing = SplitList(root, QStringLiteral("nosupport-bing"));
    m_NoSupportYandex = SplitList(root, QStringLiteral("nosupport-yandex"));
    m_SupportDeepL = SplitList(root, QStringLiteral("support-deepl"));
    m_RightToLeft = SplitList(root, QStringLiteral("right-to-left"));
    // The new table may know the user-interface language under another code, or not at all.
    m_LanguageIso6392 = Iso6391ToIso6392(m_LanguageIso6391);
}

QString CLanguageNames::GetLocaleLanguage()
{
    return SystemLocaleNameParts().value(0);
}

QString CLanguageNames::GetLocaleCountry()
{
    return SystemLocaleNameParts().value(1);
}

QString CLanguageNames::GetCountry() const
{
    return m_Country;
}

void CLanguageNames::SetCountry(const QString& country)
{
    m_Country = country;
}

QString CLanguageNames::GetSystemLanguage(bool iso6391) const
{
    return iso6391 ? m_LanguageIso6391 : m_LanguageIso6392;
}

QString CLanguageNames::GetLanguage() const
{
    return m_LanguageIso6392;
}

// A two-character code is taken as ISO 639-1 and the other form is found by scanning the table;
// any other length is taken as ISO 639-2. A code the table does not know leaves the counterpart
// empty.
void CLanguageNames::SetLanguage(const QString& code)
{
    if (code.size() == 2) {
        m_LanguageIso6391 = code;
        m_LanguageIso6392 = Iso6391ToIso6392(code);
    } else {
        m_LanguageIso6392 = code;
        m_LanguageIso6391 = Iso6392ToIso6391(code);
    }
}

// Returns false only when Qt knows no locale for the language; otherwise the first matching
// locale's name is cut at its underscore to get the code. Qt 6.2 names the wildcard AnyTerritory,
// older versions AnyCountry.
bool CLanguageNames::SetLanguageFromLocale(QLocale::Language language)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 2, 0)
    const QList<QLocale> locales =
        QLocale::matchingLocales(language, QLocale::AnyScript, QLocale::AnyTerritory);
#else
    const QList<QLocale> locales =
        QLocale::matchingLocales(language, QLocale::AnyScript, QLocale::AnyCountry);
#endif
    if (locales.isEmpty()) {
        return false;
    }
    QString code = SplitKeepingEmptyParts(locales.first().name(), QLatin1Char('_')).value(0);
    // The table knows Norwegian Bokmål as Norwegian.
    code.replace(QStringLiteral("nb"), QStringLiteral("no"), Qt::CaseSensitive);
    SetLanguage(code);
    return true;
}

bool CLanguageNames::SetLanguageFromLocale(const QLocale& locale)
{
    return SetLanguageFromLocale(locale.language());
}

bool CLanguageNames::IsKnown(const QString& code) const
{
    return m_Table.contains(code);
}

QStringList CLanguageNames::GetCodes() const
{
    return m_Table.keys();
}

QVariantMap CLanguageNames::GetTable() const
{
    return m_Table;
}

QVariantMap CLanguageNames::Entry(const QString& code) const
{
    return m_Table.value(code).toMap();
}

// Linear scan in key order; the first entry whose ISO639-1 value matches wins, and an empty string
// comes back when none does.
QString CLanguageNames::Iso6391ToIso6392(const QString& iso6391) const
{
    for (auto it = m_Table.constBegin(); it != m_Table.constEnd(); ++it) {
        if (it.value().toMap().value(QLatin1String(kIso6391Key)).toString() == iso6391) {
            return it.key();
        }
    }
    return {};
}

QString CLanguageNames::Iso6392ToIso6391(const QString& code) const
{
    return Entry(code).value(QLatin1String(kIso6391Key)).toString();
}

// Each comma-separated part is converted on its own and unknown parts become empty, so positions
// are kept: three codes with an unknown middle one give "x,,y".
QString CLanguageNames::ToIso6391List(const QString& codes) const
{
    QStringList converted;
    const QStringList parts = SplitKeepingEmptyParts(codes, QLatin1Char(','));
    for (const QString& part : parts) {
        converted.append(Iso6392ToIso6391(part));
    }
    return converted.join(QLatin1Char(','));
}

// An empty inLanguage means the current interface language; when the entry has no name in the
// requested language, the English name is returned, and an unknown code gives an empty string.
QString CLanguageNames::GetName(const QString& code, const QString& inLanguage) const
{
    if (!IsKnown(code)) {
        return {};
    }
    const QVariantMap entry = Entry(code);
    const QString language = inLanguage.isEmpty() ? m_LanguageIso6392 : inLanguage;
    const auto name = entry.constFind(language);
    if (name != entry.constEnd()) {
        return name.value().toString();
    }
    return entry.value(QLatin1String(kEnglish)).toString();
}

// Builds "English / in interface language / in own language", skipping empty parts. With an
// English interface the middle part is left out; when the code is English or the interface
// language itself, the own-language part is left out because it would repeat an earlier one.
QString CLanguageNames::GetDisplayName(const QString& code, const QString& uiLanguage) const
{
    QString result = GetName(code, QLatin1String(kEnglish));
    if (result.isEmpty()) {
        return result;
    }
    if (uiLanguage != QLatin1String(kEnglish)) {
        const QString inUiLanguage = GetName(code, uiLanguage);
        if (!inUiLanguage.isEmpty()) {
            result += QLatin1String(kNameSeparator) + inUiLanguage;
        }
    }
    if (code == QLatin1String(kEnglish) || code == uiLanguage) {
        return result;
    }
    const QString ownName = GetName(code, code);
    if (!ownName.isEmpty()) {
        result += QLatin1String(kNameSeparator) + ownName;
    }
    return result;
}

// One name per entry in key order, empty where no name exists, so indices line up with GetCodes.
QStringList CLanguageNames::GetNames(const QString& inLanguage) const
{
    QStringList names;
    for (auto it = m_Table.constBegin(); it != m_Table.constEnd(); ++it) {
        names.append(GetName(it.key(), inLanguage));
    }
    return names;
}

QString CLanguageNames::GetUnknownFlagPath(bool transparent)
{
    return transparent ? QStringLiteral(":/flags/res/flags/100px-TRANSPARENT_UNKNOWN_flag.png")
                       : QStringLiteral(":/flags/res/flags/100px-UNKNOWN_flag.png");
}

// Falls back to the unknown-flag image only when fallback is set and the path is empty, which
// happens for an unknown code or when both prefix and FLAG value are empty.
QString CLanguageNames::GetFlagPath(const QString& code, bool fallback, bool transparent) const
{
    QString path;
    if (IsKnown(code)) {
        path = m_FlagPrefix + Entry(code).value(QLatin1String(kFlagKey)).toString();
    }
    if (path.isEmpty() && fallback) {
        path = GetUnknownFlagPath(transparent);
    }
    return path;
}

// Returns an empty array when there is no path or the file cannot be opened.
QByteArray CLanguageNames::GetFlagBase64(const QString& code, bool fallback, bool transparent) const
{
    const QString path = GetFlagPath(code, fallback, transparent);
    if (path.isEmpty()) {
        return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll().toBase64();
}

// Unknown codes count as left-to-right.
bool CLanguageNames::IsLeftToRight(const QString& code) const
{
    return !IsKnown(code) || !m_RightToLeft.contains(code);
}

// The Google, Bing and Yandex lists name exclusions while the DeepL list names inclusions; an
// unknown code is unsupported by all four.
bool CLanguageNames::IsSupportedByGoogle(const QString& code) const
{
    return IsKnown(code) && !m_NoSupportGoogle.contains(code);
}

bool CLanguageNames::IsSupportedByBing(const QString& code) const
{
    return IsKnown(code) && !m_NoSupportBing.contains(code);
}

bool CLanguageNames::IsSupportedByYandex(const QString& code) const
{
    return IsKnown(code) && !m_NoSupportYandex.contains(code);
}

bool CLanguageNames::IsSupportedByDeepL(const QString& code) const
{
    return IsKnown(code) && m_SupportDeepL.contains(code);
}

// A code is protected when its ISO 639-1 form equals that of the current interface language.
bool CLanguageNames::IsProtected(const QString& code) const
{
    return Iso6392ToIso6391(code) == m_LanguageIso6391;
}

bool CLanguageNames::RemoveUnlessProtected(const QString& code, bool force)
{
    if (!force && IsProtected(code)) {
        return false;
    }
    return m_Table.remove(code) > 0;
}

// Unlike RemoveUnlessProtected, tells a protected code (-1) apart from an absent one (0).
int CLanguageNames::RemoveCode(const QString& code, bool force)
{
    if (!force && IsProtected(code)) {
        return -1;
    }
    return m_Table.remove(code) > 0 ? 1 : 0;
}

int CLanguageNames::RemoveCodes(const QStringList& codes, bool force)
{
    int removed = 0;
    for (const QString& code : codes) {
        removed += RemoveUnlessProtected(code, force) ? 1 : 0;
    }
    return removed;
}

// Walks a snapshot of the keys, so removing entries does not disturb the iteration.
int CLanguageNames::KeepOnlyCodes(const QStringList& keep, bool force)
{
    int removed = 0;
    const QStringList codes = m_Table.keys();
    for (const QString& code : codes) {
        if (!keep.contains(code)) {
            removed += RemoveUnlessProtected(code, force) ? 1 : 0;
        }
    }
    return removed;
}

// Signals are blocked so the programmatic selection does not reach change handlers; the last item
// whose data matches wins, and no match sets index -1, which clears the selection.
void CLanguageNames::SelectInComboBox(QComboBox* comboBox, const QString& code)
{
    if (!comboBox) {
        return;
    }
    comboBox->blockSignals(true);
    int index = -1;
    for (int i = 0; i < comboBox->count(); ++i) {
        if (comboBox->itemData(i, Qt::UserRole).toString() == code) {
            index = i;
        }
    }
    comboBox->setCurrentIndex(index);
    comboBox->blockSignals(false);
}

QString CLanguageNames::ResolveDisplayLanguage(const QString& displayLanguage) const
{
    return displayLanguage.isEmpty() ? m_LanguageIso6392 : displayLanguage;
}

// A null codes pointer means every table entry; flags use the fallback image so each item gets an
// icon.
void CLanguageNames::FillComboBox(QComboBox* comboBox, const QStringList* codes,
                                  const QString& displayLanguage) const
{
    if (!comboBox) {
        return;
    }
    comboBox->blockSignals(true);
    comboBox->clear();
    const QString language = ResolveDisplayLanguage(displayLanguage);
    for (auto it = m_Table.constBegin(); it != m_Table.constEnd(); ++it) {
        const QString& code = it.key();
        if (codes && !codes->contains(code)) {
            continue;
        }
        comboBox->insertItem(comboBox->count(), QIcon(GetFlagPath(code, true, false)),
                             GetDisplayName(code, language), QVariant(code));
    }
    comboBox->blockSignals(false);
}

// Selection is applied after the item is inserted, because an item that belongs to no widget
// cannot be selected.
void CLanguageNames::FillListWidget(QListWidget* listWidget, const QStringList* codes,
                                    const QStringList* selectedCodes,
                                    const QString& displayLanguage) const
{
    if (!listWidget) {
        return;
    }
    listWidget->blockSignals(true);
    listWidget->clear();
    const QString language = ResolveDisplayLanguage(displayLanguage);
    for (auto it = m_Table.constBegin(); it != m_Table.constEnd(); ++it) {
        const QString& code = it.key();
        if (codes && !codes->contains(code)) {
            continue;
        }
        auto* item = new QListWidgetItem(QIcon(GetFlagPath(code, true, false)),
                                         GetDisplayName(code, language));
        item->setData(Qt::UserRole, QVariant(code));
        listWidget->insertItem(listWidget->count(), item);
        if (selectedCodes && selectedCodes->contains(code)) {
            item->setSelected(true);
        }
    }
    listWidget->blockSignals(false);
}

// Codes outside mainCodes go into one submenu, created on first use and followed by a separator in
// the main menu; without a submenu title those codes are left out. A null mainCodes puts every
// code directly in the menu.
void CLanguageNames::FillMenu(QMenu* menu, bool clear, const QObject* receiver, const char* slot,
                              const QString& currentCode, const QStringList* mainCodes,
                              const QString& subMenuTitle, const QString& displayLanguage) const
{
    if (!menu) {
        return;
    }
    if (clear) {
        menu->clear();
    }
    const QString language = ResolveDisplayLanguage(displayLanguage);
    QMenu* subMenu = nullptr;
    for (auto it = m_Table.constBegin(); it != m_Table.constEnd(); ++it) {
        const QString& code = it.key();
        QMenu* target = menu;
        if (mainCodes && !mainCodes->contains(code)) {
            if (subMenuTitle.isEmpty()) {
                continue;
            }
            if (!subMenu) {
                subMenu = menu->addMenu(subMenuTitle);
                menu->addSeparator();
            }
            target = subMenu;
        }
        AddLanguageAction(target, QIcon(GetFlagPath(code, true, false)),
                          GetDisplayName(code, language), code, code == currentCode, receiver,
                          slot);
    }
}
