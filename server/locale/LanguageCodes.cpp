#include "server/locale/LanguageCodes.h"

#include <utility>

namespace vorn::server {

namespace {

struct LanguageRow {
    const char* twoLetter;
    const char* bibliographic;
    const char* nativeName;
};

// ISO 639-1 codes with their ISO 639-2/B codes and the language's own name. A few names written
// right to left end with a left-to-right mark, so that text following them keeps its direction.
constexpr LanguageRow kLanguages[] = {
    {"ab", "abk", "аҧсуа"},
    {"aa", "aar", "Afaraf"},
    {"af", "afr", "Afrikaans"},
    {"ak", "aka", "Akan"},
    {"sq", "alb", "Shqip"},
    {"am", "amh", "አማርኛ"},
    {"ar", "ara", "العربية"},
    {"an", "arg", "Aragonés"},
    {"hy", "arm", "Հայերեն"},
    {"as", "asm", "অসমীয়া"},
    {"av", "ava", "авар мацӀ, магӀарул мацӀ"},
    {"ae", "ave", "avesta"},
    {"ay", "aym", "aymar aru"},
    {"az", "aze", "azərbaycan dili"},
    {"bm", "bam", "bamanankan"},
    {"ba", "bak", "башҡорт теле"},
    {"eu", "baq", "euskara, euskera"},
    {"be", "bel", "Беларуская"},
    {"bn", "ben", "বাংলা"},
    {"bh", "bih", "भोजपुरी"},
    {"bi", "bis", "Bislama"},
    {"bs", "bos", "bosanski jezik"},
    {"br", "bre", "brezhoneg"},
    {"bg", "bul", "български език"},
    {"my", "bur", "ဗမာစာ"},
    {"ca", "cat", "Català"},
    {"ch", "cha", "Chamoru"},
    {"ce", "che", "нохчийн мотт"},
    {"ny", "nya", "chiCheŵa, chinyanja"},
    {"zh", "chi", "中文"},
    {"cv", "chv", "чӑваш чӗлхи"},
    {"kw", "cor", "Kernewek"},
    {"co", "cos", "corsu, lingua corsa"},
    {"cr", "cre", "ᓀᐦᐃᔭᐍᐏᐣ"},
    {"hr", "hrv", "hrvatski"},
    {"cs", "cze", "Česky"},
    {"da", "dan", "Dansk"},
    {"dv", "div", "ދިވެހި"},
    {"nl", "dut", "Nederlands"},
    {"dz", "dzo", "རྫོང་ཁ"},
    {"en", "eng", "English"},
    {"eo", "epo", "Esperanto"},
    {"et", "est", "eesti, eesti keel"},
    {"ee", "ewe", "Eʋegbe"},
    {"fo", "fao", "føroyskt"},
    {"fj", "fij", "vosa Vakaviti"},
    {"fi", "fin", "Suomi"},
    {"fr", "fre", "Français"},
    {"ff", "ful", "Fulfulde, Pulaar, Pular"},
    {"gl", "glg", "Galego"},
    {"ka", "geo", "ქართული"},
    {"de", "ger", "Deutsch"},
    {"el", "gre", "Ελληνικά"},
    {"gn", "grn", "Avañe'ẽ"},
    {"gu", "guj", "ગુજરાતી"},
    {"ht", "hat", "Kreyòl ayisyen"},
    {"ha", "hau", "Hausa, هَوُسَ"},
    {"he", "heb", "עברית"},
    {"hz", "her", "Otjiherero"},
    {"hi", "hin", "हिन्दी, हिंदी"},
    {"ho", "hmo", "Hiri Motu"},
    {"hu", "hun", "Magyar"},
    {"ia", "ina", "Interlingua"},
    {"id", "ind", "Bahasa Indonesia"},
    {"ie", "ile", "Originally called Occidental; then Interlingue after WWII"},
    {"ga", "gle", "Gaeilge"},
    {"ig", "ibo", "Asụsụ Igbo"},
    {"ik", "ipk", "Iñupiaq, Iñupiatun"},
    {"io", "ido", "Ido"},
    {"is", "ice", "Íslenska"},
    {"it", "ita", "Italiano"},
    {"iu", "iku", "ᐃᓄᒃᑎᑐᑦ"},
    {"ja", "jpn", "日本語"},
    {"jv", "jav", "basa Jawa"},
    {"kl", "kal", "kalaallisut, kalaallit oqaasii"},
    {"kn", "kan", "ಕನ್ನಡ"},
    {"kr", "kau", "Kanuri"},
    {"ks", "kas",
     "कश्मीरी, كشميري"
     "\u200E"},
    {"kk", "kaz", "Қазақ тілі"},
    {"km", "khm", "ភាសាខ្មែរ"},
    {"ki", "kik", "Gĩkũyũ"},
    {"rw", "kin", "Ikinyarwanda"},
    {"ky", "kir", "кыргыз тили"},
    {"kv", "kom", "коми кыв"},
    {"kg", "kon", "KiKongo"},
    {"ko", "kor", "한국어"},
    {"ku", "kur",
     "Kurdî, كوردی"
     "\u200E"},
    {"kj", "kua", "Kuanyama"},
    {"la", "lat", "latine, lingua latina"},
    {"lb", "ltz", "Lëtzebuergesch"},
    {"lg", "lug", "Luganda"},
    {"li", "lim", "Limburgs"},
    {"ln", "lin", "Lingála"},
    {"lo", "lao", "ພາສາລາວ"},
    {"lt", "lit", "lietuvių kalba"},
    {"lu", "lub", "lub"},
    {"lv", "lav", "latviešu valoda"},
    {"gv", "glv", "Gailck"},
    {"mk", "mac", "македонски јазик"},
    {"mg", "mlg", "Malagasy fiteny"},
    {"ms", "may",
     "bahasa Melayu, بهاس ملايو"
     "\u200E"},
    {"ml", "mal", "മലയാളം"},
    {"mt", "mlt", "Malti"},
    {"mi", "mao", "te reo Māori"},
    {"mr", "mar", "मराठी"},
    {"mh", "mah", "Kajin M̧ajeļ"},
    {"mn", "mon", "монгол"},
    {"na", "nau", "Ekakairũ Naoero"},
    {"nv", "nav", "Diné bizaad, Dinékʼehǰí"},
    {"nb", "nob", "Norsk bokmål"},
    {"nd", "nde", "isiNdebele"},
    {"ne", "nep", "नेपाली"},
    {"ng", "ndo", "Owambo"},
    {"nn", "nno", "Norsk nynorsk"},
    {"no", "nor", "Norsk"},
    {"ii", "iii", "ꆈꌠ꒿ Nuosuhxop"},
    {"nr", "nbl", "isiNdebele"},
    {"oc", "oci", "Occitan"},
    {"oj", "oji", "ᐊᓂᔑᓈᐯᒧᐎᓐ"},
    {"cu", "chu", "ѩзыкъ словѣньскъ"},
    {"om", "orm", "Afaan Oromoo"},
    {"or", "ori", "ଓଡ଼ିଆ"},
    {"os", "oss", "ирон æвзаг"},
    {"pa", "pan",
     "ਪੰਜਾਬੀ, پنجابی"
     "\u200E"},
    {"pi", "pli", "पाऴि"},
    {"fa", "per", "فارسی"},
    {"pl", "pol", "polski"},
    {"ps", "pus", "پښتو"},
    {"pt", "por", "Português"},
    {"qu", "que", "Runa Simi, Kichwa"},
    {"rm", "roh", "rumantsch grischun"},
    {"rn", "run", "kiRundi"},
    {"ro", "rum", "Română"},
    {"ru", "rus", "русский язык"},
    {"sa", "san", "संस्कृतम्"},
    {"sc", "srd", "sardu"},
    {"sd", "snd",
     "सिन्धी, سنڌي، سندھی"
     "\u200E"},
    {"se", "sme", "Davvisámegiella"},
    {"sm", "smo", "gagana fa'a Samoa"},
    {"sg", "sag", "yângâ tî sängö"},
    {"sr", "srp", "српски језик"},
    {"gd", "gla", "Gàidhlig"},
    {"sn", "sna", "chiShona"},
    {"si", "sin", "සිංහල"},
    {"sk", "slo", "slovenčina"},
    {"sl", "slv", "slovenščina"},
    {"so", "som", "Soomaaliga, af Soomaali"},
    {"st", "sot", "Sesotho"},
    {"es", "spa", "Español"},
    {"su", "sun", "Basa Sunda"},
    {"sw", "swa", "Kiswahili"},
    {"ss", "ssw", "SiSwati"},
    {"sv", "swe", "Svenska"},
    {"ta", "tam", "தமிழ்"},
    {"te", "tel", "తెలుగు"},
    {"tg", "tgk",
     "тоҷикӣ, toğikī, تاجیکی"
     "\u200E"},
    {"th", "tha", "ไทย"},
    {"ti", "tir", "ትግርኛ"},
    {"bo", "tib", "བོད་ཡིག"},
    {"tk", "tuk", "Türkmen, Түркмен"},
    {"tl", "tgl", "Wikang Tagalog, ᜏᜒᜃᜅ᜔ ᜆᜄᜎᜓᜄ᜔"},
    {"tn", "tsn", "Setswana"},
    {"to", "ton", "faka Tonga"},
    {"tr", "tur", "Türkçe"},
    {"ts", "tso", "Xitsonga"},
    {"tt", "tat",
     "татарча, tatarça, تاتارچا"
     "\u200E"},
    {"tw", "twi", "Twi"},
    {"ty", "tah", "Reo Tahiti"},
    {"ug", "uig",
     "Uyƣurqə, ئۇيغۇرچە"
     "\u200E"},
    {"uk", "ukr", "українська"},
    {"ur", "urd", "اردو"},
    {"uz", "uzb",
     "O'zbek, Ўзбек, أۇزبېك"
     "\u200E"},
    {"ve", "ven", "Tshivenḓa"},
    {"vi", "vie", "Tiếng Việt"},
    {"vo", "vol", "Volapük"},
    {"wa", "wln", "Walon"},
    {"cy", "wel", "Cymraeg"},
    {"wo", "wol", "Wollof"},
    {"fy", "fry", "Frysk"},
    {"xh", "xho", "isiXhosa"},
    {"yi", "yid", "ייִדיש"},
    {"yo", "yor", "Yorùbá"},
    {"za", "zha", "Saɯ cueŋƅ, Saw cuengh"},
    {"zu", "zul", "isiZulu"},
};

// The languages whose ISO 639-2 terminologic code differs from the bibliographic one the library stores.
constexpr std::pair<const char*, const char*> kTerminologic[] = {
    {"bod", "tib"}, {"ces", "cze"}, {"cym", "wel"}, {"deu", "ger"}, {"ell", "gre"}, {"eus", "baq"}, {"fas", "per"},
    {"fra", "fre"}, {"hye", "arm"}, {"isl", "ice"}, {"kat", "geo"}, {"mkd", "mac"}, {"mri", "mao"}, {"msa", "may"},
    {"mya", "bur"}, {"nld", "dut"}, {"ron", "rum"}, {"slk", "slo"}, {"sqi", "alb"}, {"zho", "chi"},
};

// Codes are ASCII; other bytes are left as they are rather than folded by the locale.
std::string asciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

LanguageCodes::LanguageCodes() {
    for (const auto& row : kLanguages) {
        twoLetterToBibliographic_.emplace(row.twoLetter, row.bibliographic);
        nativeNames_.emplace(row.bibliographic, row.nativeName);
    }
    for (const auto& [terminologic, bibliographic] : kTerminologic) terminologicToBibliographic_.emplace(terminologic, bibliographic);
}

LanguageCodes::~LanguageCodes() = default;

const LanguageCodes* LanguageCodes::instance() {
    static const LanguageCodes codes;
    return &codes;
}

std::string LanguageCodes::lookup(const std::string& code) const {
    auto it = twoLetterToBibliographic_.find(asciiLower(code));
    return it == twoLetterToBibliographic_.end() ? std::string() : it->second;
}

std::string LanguageCodes::bibliographicCode(const std::string& code) const {
    std::string lower = asciiLower(code);
    auto it = terminologicToBibliographic_.find(lower);
    return it == terminologicToBibliographic_.end() ? lower : it->second;
}

std::string LanguageCodes::nativeName(const std::string& code) const {
    auto it = nativeNames_.find(bibliographicCode(code));
    return it == nativeNames_.end() ? code : it->second;
}

}  // namespace vorn::server
