#!/usr/bin/python3
"""Generates res/languagenames.json, the language catalogue's table.

Every language's name in every other language comes from the Unicode CLDR
data that Debian's python3-babel ships (apt-get install python3-babel); run
this with Debian's own interpreter, which is where that package installs:

    /usr/bin/python3 tools/generate-languagenames.py [output]

The codes, ISO 639-1 codes, English names and flag file names are the
catalogue's fixed part and are written out below; CLDR supplies the names
under every other name key. The generated file is committed, so a build needs
neither this script nor the network.
"""

import json
import sys
from pathlib import Path

try:
    import babel
    from babel import Locale
except ImportError:
    sys.exit("python3-babel is missing: apt-get install python3-babel, "
             "then run this script with /usr/bin/python3")

# code: (ISO 639-1, English name, flag file, CLDR locale that writes the
# names, CLDR key under which the other locales name the language)
#
# The table's codes are ISO 639-2 bibliographic codes, except "cht". Where the
# table's language and CLDR's differ, the mapping is:
#   chi -> zh_Hans (Simplified Chinese), cht -> zh_Hant (Traditional Chinese)
#   nor -> writes as nb (Norwegian Bokmål), is named by CLDR's "no" (Norwegian)
#   tgl -> fil (Filipino)
#   srp -> sr (Serbian in its default Cyrillic script)
#   fry -> fy (Western Frisian)
LANGUAGES = {
    "afr": ("af", "Afrikaans", "South_Africa", "af", "af"),
    "alb": ("sq", "Albanian", "Albania", "sq", "sq"),
    "ara": ("ar", "Arabic", "the_Arab_League", "ar", "ar"),
    "arm": ("hy", "Armenian", "Armenia", "hy", "hy"),
    "bos": ("bs", "Bosnian", "Bosnia_and_Herzegovina", "bs", "bs"),
    "bul": ("bg", "Bulgarian", "Bulgaria", "bg", "bg"),
    "cat": ("ca", "Catalan", "Catalonia", "ca", "ca"),
    "chi": ("zh", "Chinese (simplified)", "the_Peoples_Republic_of_China", "zh_Hans", "zh_Hans"),
    "cht": ("zt", "Chinese (traditional)", "the_Peoples_Republic_of_China", "zh_Hant", "zh_Hant"),
    "cze": ("cs", "Czech", "the_Czech_Republic", "cs", "cs"),
    "dan": ("da", "Danish", "Denmark", "da", "da"),
    "dut": ("nl", "Dutch", "the_Netherlands", "nl", "nl"),
    "eng": ("en", "English", "the_United_Kingdom", "en", "en"),
    "est": ("et", "Estonian", "Estonia", "et", "et"),
    "fin": ("fi", "Finnish", "Finland", "fi", "fi"),
    "fre": ("fr", "French", "France", "fr", "fr"),
    "fry": ("fy", "Frisian", "Friesland", "fy", "fy"),
    "ger": ("de", "German", "Germany", "de", "de"),
    "gre": ("el", "Greek", "Greece", "el", "el"),
    "heb": ("he", "Hebrew", "Israel", "he", "he"),
    "hin": ("hi", "Hindi", "India", "hi", "hi"),
    "hrv": ("hr", "Croatian", "Croatia", "hr", "hr"),
    "hun": ("hu", "Hungarian", "Hungary", "hu", "hu"),
    "ice": ("is", "Icelandic", "Iceland", "is", "is"),
    "ita": ("it", "Italian", "Italy", "it", "it"),
    "jpn": ("ja", "Japanese", "Japan", "ja", "ja"),
    "kor": ("ko", "Korean", "South_Korea", "ko", "ko"),
    "lav": ("lv", "Latvian", "Latvia", "lv", "lv"),
    "lit": ("lt", "Lithuanian", "Lithuania", "lt", "lt"),
    "mac": ("mk", "Macedonian", "Macedonia", "mk", "mk"),
    "mlt": ("mt", "Maltese", "Malta", "mt", "mt"),
    "nor": ("no", "Norwegian", "Norway", "nb", "no"),
    "pol": ("pl", "Polish", "Poland", "pl", "pl"),
    "por": ("pt", "Portuguese", "Portugal", "pt", "pt"),
    "rum": ("ro", "Romanian", "Romania", "ro", "ro"),
    "rus": ("ru", "Russian", "Russia", "ru", "ru"),
    "slo": ("sk", "Slovak", "Slovakia", "sk", "sk"),
    "slv": ("sl", "Slovenian", "Slovenia", "sl", "sl"),
    "spa": ("es", "Spanish", "Spain", "es", "es"),
    "srp": ("sr", "Serbian", "Serbia", "sr", "sr"),
    "swe": ("sv", "Swedish", "Sweden", "sv", "sv"),
    "tgl": ("tl", "Filipino", "the_Philippines", "fil", "fil"),
    "tha": ("th", "Thai", "Thailand", "th", "th"),
    "tur": ("tr", "Turkish", "Turkey", "tr", "tr"),
    "ukr": ("uk", "Ukrainian", "Ukraine", "uk", "uk"),
    "vie": ("vi", "Vietnamese", "Vietnam", "vi", "vi"),
    "wel": ("cy", "Welsh", "Wales", "cy", "cy"),
}

# Where a CLDR locale has no name under the language's key, these keys are
# tried next, in order.
CLDR_KEY_ALTERNATIVES = {
    "no": ["nb"],
}

FLAG_PREFIX = ":/flags/res/flags/"
ALTERNATIVE_ARABIC_FLAG = "100px-Flag_of_Hejaz_1917.png"

TOP_LEVEL_LISTS = {
    "nosupport-google": "",
    "nosupport-bing": "arm,alb,mac,fry",
    "nosupport-yandex": "heb,hin,fry,cht",
    "support-deepl": "eng,ger,fre,spa,ita,dut,pol",
    "right-to-left": "ara,heb",
}

REFERENCES = {
    "flags": "https://github.com/lipis/flag-icons",
    "source": "https://cldr.unicode.org/",
    "RTL": "https://en.wikipedia.org/wiki/Right-to-left_script",
    "multi translator": "https://en.wikipedia.org/wiki/Machine_translation",
    "google-source": "https://cloud.google.com/translate/docs/languages",
    "bing-source": "https://learn.microsoft.com/azure/ai-services/translator/language-support",
    "yandex-source": "https://yandex.cloud/en/docs/translate/concepts/supported-languages",
    "deepl-source": "https://developers.deepl.com/docs/getting-started/supported-languages",
}

SEE_ALSO = [
    "https://www.loc.gov/standards/iso639-2/php/code_list.php",
    "https://en.wikipedia.org/wiki/List_of_ISO_639-1_codes",
]

ENTRY_NOTES = {
    "bos": "Bosnian is written in Latin and Cyrillic letters; its names here are in Latin letters.",
    "heb": "Hebrew is written from right to left; see right-to-left.",
}


def flag_file(region):
    return "100px-Flag_of_" + region + ".png"


def cldr_name(writer_locale, named_key):
    """The name CLDR gives the language named_key in writer_locale, or None."""
    names = writer_locale.languages
    for key in [named_key] + CLDR_KEY_ALTERNATIVES.get(named_key, []):
        name = names.get(key)
        if name:
            return name
    return None


def build_entries(fallbacks):
    locales = {code: Locale.parse(spec[3]) for code, spec in LANGUAGES.items()}
    entries = {}
    for code, (iso6391, english, region, _writer, named_key) in sorted(LANGUAGES.items()):
        entry = {"FLAG": flag_file(region), "ISO639-1": iso6391}
        for in_code in sorted(LANGUAGES):
            if in_code == "eng":
                # The English names are the catalogue's own fixed names
                # ("Frisian", "Chinese (simplified)"), not CLDR's.
                entry[in_code] = english
                continue
            name = cldr_name(locales[in_code], named_key)
            if name is None:
                # Fallback where CLDR has no name: the English name.
                fallbacks.append((code, in_code))
                name = english
            entry[in_code] = name
        if code in ENTRY_NOTES:
            entry["NOTE"] = ENTRY_NOTES[code]
        if code == "ara":
            entry["FLAG_FOUT"] = ALTERNATIVE_ARABIC_FLAG
        entries[code] = entry
    return entries


def build_table():
    fallbacks = []
    table = {"flag-prefix": FLAG_PREFIX}
    table.update(TOP_LEVEL_LISTS)
    table["ISO639-2"] = build_entries(fallbacks)
    table.update(REFERENCES)
    table["SEE ALSO"] = SEE_ALSO
    table["NOTE"] = ("Names of every language in every other language, from the Unicode CLDR "
                     "data of Babel " + babel.__version__ + ".")
    table["NOTES"] = [
        "Codes are ISO 639-2 bibliographic codes, except cht (Chinese, traditional script).",
        "cht has the ISO 639-1 value zt, which is no ISO 639-1 code.",
        "The English names are the catalogue's own; all other names come from CLDR.",
    ]
    return table, fallbacks


def main():
    root = Path(__file__).resolve().parent.parent
    output = Path(sys.argv[1]) if len(sys.argv) > 1 else root / "res" / "languagenames.json"
    table, fallbacks = build_table()
    text = json.dumps(table, ensure_ascii=False, indent=2) + "\n"
    output.write_text(text, encoding="utf-8")
    print(f"{output}: {len(LANGUAGES)} languages, {len(text.encode('utf-8'))} bytes")
    for code, in_code in fallbacks:
        print(f"fallback to the English name: {code} in {in_code}")


if __name__ == "__main__":
    main()
