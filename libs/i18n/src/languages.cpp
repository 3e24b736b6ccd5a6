#include "tavlin_i18n/languages.hpp"

#include <array>

namespace tavlin_i18n {

namespace {

// en, pt, es first, then by code (byte order). Exactly ten are right to
// left: ar, ckb, dv, fa, he, ps, sd, ug, ur, yi.
constexpr std::array<Language, 134> kLanguages{{
    {"en", "English", false},
    {"pt", "Português", false},
    {"es", "Español", false},
    {"af", "Afrikaans", false},
    {"ak", "Akan", false},
    {"am", "አማርኛ", false},
    {"ar", "العربية", true},
    {"as", "অসমীয়া", false},
    {"ay", "Aymar aru", false},
    {"az", "Azərbaycanca", false},
    {"be", "Беларуская", false},
    {"bg", "Български", false},
    {"bho", "भोजपुरी", false},
    {"bm", "Bamanankan", false},
    {"bn", "বাংলা", false},
    {"bs", "Bosanski", false},
    {"ca", "Català", false},
    {"ceb", "Cebuano", false},
    {"ckb", "کوردیی ناوەندی", true},
    {"co", "Corsu", false},
    {"cs", "Čeština", false},
    {"cy", "Cymraeg", false},
    {"da", "Dansk", false},
    {"de", "Deutsch", false},
    {"doi", "डोगरी", false},
    {"dv", "ދިވެހި", true},
    {"ee", "Eʋegbe", false},
    {"el", "Ελληνικά", false},
    {"eo", "Esperanto", false},
    {"et", "Eesti", false},
    {"eu", "Euskara", false},
    {"fa", "فارسی", true},
    {"fi", "Suomi", false},
    {"fr", "Français", false},
    {"fy", "Frysk", false},
    {"ga", "Gaeilge", false},
    {"gd", "Gàidhlig", false},
    {"gl", "Galego", false},
    {"gn", "Avañe'ẽ", false},
    {"gom", "कोंकणी", false},
    {"gu", "ગુજરાતી", false},
    {"ha", "Hausa", false},
    {"haw", "ʻŌlelo Hawaiʻi", false},
    {"he", "עברית", true},
    {"hi", "हिन्दी", false},
    {"hmn", "Hmoob", false},
    {"hr", "Hrvatski", false},
    {"ht", "Kreyòl ayisyen", false},
    {"hu", "Magyar", false},
    {"hy", "Հայերեն", false},
    {"id", "Bahasa Indonesia", false},
    {"ig", "Igbo", false},
    {"ilo", "Ilokano", false},
    {"is", "Íslenska", false},
    {"it", "Italiano", false},
    {"ja", "日本語", false},
    {"jv", "Basa Jawa", false},
    {"ka", "ქართული", false},
    {"kk", "Қазақ тілі", false},
    {"km", "ខ្មែរ", false},
    {"kn", "ಕನ್ನಡ", false},
    {"ko", "한국어", false},
    {"kri", "Krio", false},
    {"ku", "Kurdî (Kurmancî)", false},
    {"ky", "Кыргызча", false},
    {"la", "Latina", false},
    {"lb", "Lëtzebuergesch", false},
    {"lg", "Luganda", false},
    {"ln", "Lingála", false},
    {"lo", "ລາວ", false},
    {"lt", "Lietuvių", false},
    {"lus", "Mizo ṭawng", false},
    {"lv", "Latviešu", false},
    {"mai", "मैथिली", false},
    {"mg", "Malagasy", false},
    {"mi", "Te Reo Māori", false},
    {"mk", "Македонски", false},
    {"ml", "മലയാളം", false},
    {"mn", "Монгол", false},
    {"mni-Mtei", "ꯃꯤꯇꯩꯂꯣꯟ", false},
    {"mr", "मराठी", false},
    {"ms", "Bahasa Melayu", false},
    {"mt", "Malti", false},
    {"my", "မြန်မာ", false},
    {"ne", "नेपाली", false},
    {"nl", "Nederlands", false},
    {"no", "Norsk", false},
    {"nso", "Sepedi", false},
    {"ny", "Chichewa", false},
    {"om", "Afaan Oromoo", false},
    {"or", "ଓଡ଼ିଆ", false},
    {"pa", "ਪੰਜਾਬੀ", false},
    {"pl", "Polski", false},
    {"ps", "پښتو", true},
    {"qu", "Runa Simi", false},
    {"ro", "Română", false},
    {"ru", "Русский", false},
    {"rw", "Kinyarwanda", false},
    {"sa", "संस्कृतम्", false},
    {"sat", "ᱥᱟᱱᱛᱟᱲᱤ", false},
    {"sd", "سنڌي", true},
    {"si", "සිංහල", false},
    {"sk", "Slovenčina", false},
    {"sl", "Slovenščina", false},
    {"sm", "Gagana Samoa", false},
    {"sn", "chiShona", false},
    {"so", "Soomaali", false},
    {"sq", "Shqip", false},
    {"sr", "Српски", false},
    {"st", "Sesotho", false},
    {"su", "Basa Sunda", false},
    {"sv", "Svenska", false},
    {"sw", "Kiswahili", false},
    {"ta", "தமிழ்", false},
    {"te", "తెలుగు", false},
    {"tg", "Тоҷикӣ", false},
    {"th", "ไทย", false},
    {"ti", "ትግርኛ", false},
    {"tk", "Türkmençe", false},
    {"tl", "Filipino", false},
    {"tr", "Türkçe", false},
    {"ts", "Xitsonga", false},
    {"tt", "Татарча", false},
    {"ug", "ئۇيغۇرچە", true},
    {"uk", "Українська", false},
    {"ur", "اردو", true},
    {"uz", "Oʻzbekcha", false},
    {"vi", "Tiếng Việt", false},
    {"xh", "isiXhosa", false},
    {"yi", "ייִדיש", true},
    {"yo", "Yorùbá", false},
    {"zh-CN", "中文（简体）", false},
    {"zh-TW", "中文（繁體）", false},
    {"zu", "isiZulu", false},
}};

constexpr bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::span<const Language> languages() { return kLanguages; }

const Language& english() { return kLanguages[0]; }

std::optional<Language> language(std::string_view code) {
  for (const auto& entry : kLanguages)
    if (ascii_iequal(entry.code, code)) return entry;
  return std::nullopt;
}

}  // namespace tavlin_i18n
