/*
 * Turns a topic's stored icon text into something drawable and searches the icons on offer. The
 * text is parsed as a decimal number, `isEmoji` sorts it into emoji or glyph, and `getTopicIcon`
 * builds the matching `IconData`, which `drawnText` turns into the string to paint. Two constant
 * tables back the lookups: the catalogue, which is also what a search runs over, and the older
 * glyphs, which are only translated. Input that cannot be used ends in a default glyph or a
 * default emoji instead of an error.
 */
#include "features/topics/topic_icons_ports.h"

namespace TopicIcons {

namespace {

// Holds plain literals so that the table can be `constexpr`; `catalogue` converts the rows to
// `QString` entries at run time. Rows that leave out the third value get the normal weight.
struct CatalogueRow {
    const char *name;
    char32_t codePoint;
    bool regularWeight = false;
};

// Row order is the order of `catalogue`, `availableIcons` and the search results. Names must stay
// lower-case, because `searchIcons` lowers only the query, and within Latin-1, because that is how
// they are decoded.
constexpr CatalogueRow kCatalogue[] = {
    {"folder", 57559},
    {"folder open", 57927},
    {"star", 57718},
    {"heart favorite love", 57586},
    {"lightbulb idea", 57794},
    {"sparkles magic", 58386},
    {"flag milestone goal", 57553},
    {"bookmark save", 57440},
    {"tag label", 57727},
    {"pin", 57945},
    {"target goal aim", 57728},
    {"gem diamond jewel", 57922},
    {"crown king queen", 57814},
    {"puzzle piece", 58012},
    {"layers stack", 58665},
    {"boxes packages", 58064},
    {"search magnify find", 57681},
    {"eye watch visibility", 57530},
    {"info information about", 57593},
    {"warning alert triangle", 57747},
    {"briefcase work job", 57442},
    {"chart line growth stocks", 58021},
    {"chart pie statistics", 57451},
    {"chart column bar data", 58537},
    {"trending up growth", 57745},
    {"presentation pitch slides", 58542},
    {"handshake deal partner", 58816},
    {"id card badge employee", 58903},
    {"megaphone marketing campaign", 57909},
    {"store shop retail", 58340},
    {"factory manufacturing", 58015},
    {"hard hat construction", 57582},
    {"scale law justice balance", 57874},
    {"gavel law legal court", 57568},
    {"file text document", 57548},
    {"clipboard list tasks", 57478},
    {"list checks todo checklist", 57808},
    {"clipboard check verify", 57881},
    {"package box shipping", 57641},
    {"calendar days event", 58041},
    {"clock time schedule", 57479},
    {"timer stopwatch", 57824},
    {"alarm clock reminder", 57402},
    {"rocket launch startup", 57990},
    {"history career past", 57845},
    {"dollar sign money cash", 57521},
    {"wallet money", 57860},
    {"piggy bank savings", 57658},
    {"landmark bank finance museum", 57914},
    {"credit card payment", 57514},
    {"receipt invoice bill", 58323},
    {"calculator math", 57788},
    {"banknote money bill", 57426},
    {"graduation cap school education", 57908},
    {"book open study textbook", 57439},
    {"book reading", 57438},
    {"library books", 57600},
    {"pencil write edit notes", 57849},
    {"pen write ink", 57647},
    {"notebook pen journal", 58774},
    {"newspaper news article", 58184},
    {"brain psychology mind therapy", 58310},
    {"microscope biology lab", 58084},
    {"flask science chemistry lab", 57557},
    {"atom physics chemistry", 58327},
    {"dna genetics biology", 58259},
    {"telescope astronomy space", 58821},
    {"sigma math functions", 57857},
    {"languages translate", 57598},
    {"globe world web language", 57576},
    {"hospital medical emergency", 58840},
    {"stethoscope doctor medical", 58097},
    {"syringe vaccine shot", 58098},
    {"pill medication pharmacy", 58301},
    {"heart pulse health ekg", 58222},
    {"activity pulse fitness", 57400},
    {"bandage healing recovery", 58909},
    {"cross medical aid", 57829},
    {"ambulance emergency ems", 58811},
    {"flower wellness spa", 58068, true},
    {"dumbbell gym workout fitness", 58273},
    {"bike cycling", 57810},
    {"footprints walking steps", 58297},
    {"baby child infant", 58062},
    {"accessibility inclusive", 58007},
    {"moon sleep night", 57630},
    {"user person profile", 57759},
    {"users people group team", 57764},
    {"contact person card", 57500},
    {"headset support agent help", 58813},
    {"phone call", 57651},
    {"mail email envelope", 57615},
    {"message circle chat bubble", 57622},
    {"messages square forum discussion", 58381},
    {"mic microphone podcast voice", 57624},
    {"speech talk voice", 58654},
    {"heart handshake charity volunteer", 58071},
    {"laptop computer", 57805},
    {"smartphone phone mobile", 57699},
    {"monitor screen display", 57629},
    {"code programming developer", 57491},
    {"terminal console command", 57729},
    {"bug debug report", 57868},
    {"cpu chip processor ai", 57513},
    {"bot robot ai", 57787},
    {"cloud storage", 57480},
    {"wifi network internet", 57774},
    {"shield security protection", 57688},
    {"key password access", 57597},
    {"settings gear preferences", 57684},
    {"wrench tools repair build", 57777},
    {"hammer tools build", 57580},
    {"gamepad gaming controller", 57567, true},
    {"headphones audio listen", 57585},
    {"podcast broadcast", 57850},
    {"film movie video", 57552},
    {"clapperboard cinema movie", 58011},
    {"tv television", 57749},
    {"camera photo", 57444},
    {"image picture photo", 57590},
    {"house home", 57589},
    {"building apartment office", 58000, true},
    {"warehouse storage", 58342},
    {"fence yard", 58754},
    {"trees forest nature", 58101},
    {"sofa furniture living room", 58052},
    {"bed bedroom sleep", 58050},
    {"cooking pot kitchen", 58756},
    {"washing machine laundry", 58768},
    {"zap lightning electric energy", 57780},
    {"lamp light", 58072},
    {"paw print pets dog cat", 58613},
    {"coffee cafe drink", 57494},
    {"cup soda drink", 58065},
    {"pizza fast food", 58196},
    {"croissant bakery bread", 58030},
    {"sandwich lunch", 58281},
    {"soup bowl dinner", 58282},
    {"ice cream dessert", 58195},
    {"cake birthday celebration", 58553},
    {"wine bar drinks", 58104},
    {"shopping basket grocery", 58602},
    {"shopping cart buy", 57692},
    {"leaf eco vegan plant", 58078},
    {"apple fruit", 58190},
    {"utensils dining restaurant food", 58102},
    {"plane flight travel trip", 57822},
    {"luggage suitcase travel", 58058},
    {"map directions", 57616},
    {"map pin location marker place", 57617},
    {"umbrella beach vacation", 57753},
    {"sailboat boat sea", 58238},
    {"car driving", 57813},
    {"bus transit", 57812},
    {"train railway", 58630},
    {"tent camping outdoors", 58683},
    {"mountain hiking landscape", 57906},
    {"sun sunny weather", 57720},
    {"cloud rain weather", 57486},
    {"snowflake winter snow", 57701},
    {"droplet water rain", 57524},
    {"flame fire hot", 57554},
    {"waves ocean swimming pool", 57987},
    {"compass navigation explore", 57499},
    {"earth world planet", 57843},
    {"palette art paint", 57821},
    {"brush art painting", 57811},
    {"music note song", 57634},
    {"guitar instrument", 58719},
    {"piano keyboard instrument", 58721},
    {"drum percussion", 58717},
    {"trophy award winner", 58227},
    {"medal achievement award", 58223},
    {"party popper celebration confetti", 58179},
    {"ferris wheel fair festival", 58495},
    {"dices games random", 58053},
    {"theater drama masks", 58657},
    {"church worship", 58337},
    {"recycle environment", 58089},
};

// The older glyphs, each with the catalogue glyph of the same meaning that draws it here.
constexpr std::pair<char32_t, char32_t> kLegacy[] = {
    {58019, 57559},  // folder
    {59124, 57442},  // work: briefcase
    {61886, 58097},  // medical services: stethoscope
    {62268, 57908},  // school: graduation cap
    {58504, 57764},  // people: users
    {61487, 58041},  // event: calendar
    {58236, 57794},  // lightbulb
    {57685, 57622},  // chat bubble: message circle
    {62173, 58381},  // question answer: messages square
    {62195, 58654},  // record voice over: speech
    {61703, 57589},  // home: house
    {61195, 58000},  // business: building
    {62269, 57557},  // science: flask
    {61562, 58273},  // fitness center: dumbbell
    {62230, 58102},  // restaurant: utensils
    {62559, 57576},  // travel explore: globe
    {61947, 57634},  // music note
    {62031, 57821},  // palette
    {62335, 57692},  // shopping cart
    {57948, 57586},  // favorite: heart
    {58877, 57718},  // star
    {62421, 58227},  // sports soccer: trophy
    {61214, 57444},  // camera
    {61151, 57438},  // book
};

// Reads the whole text as a base-10 number: "57559" gives 57559, while null, empty, "folder" or a
// number too large for 64 bits gives none. A negative number such as "-1" does parse, so callers
// have to check the range themselves.
std::optional<qint64> decimal(const std::optional<QString> &iconName) {
    if (!iconName || iconName->isEmpty()) return std::nullopt;
    bool ok = false;
    const qint64 value = iconName->toLongLong(&ok);
    if (!ok) return std::nullopt;
    return value;
}

// Stored and drawn code point are the same here, as for any catalogue glyph.
const Glyph kDefaultGlyph{kDefaultIconCodePoint, kDefaultIconCodePoint, false};

}  // namespace

// The length of 1 counts UTF-32 units; the resulting string holds two UTF-16 units, because this
// character lies above 0xFFFF.
QString defaultEmoji() {
    static const QString emoji = QString::fromUcs4(U"\U0001F4C1", 1);
    return emoji;
}

// Built once, on the first call, and kept until the program ends, so callers may hold on to the
// reference.
const std::vector<Entry> &catalogue() {
    static const std::vector<Entry> entries = [] {
        std::vector<Entry> out;
        for (const CatalogueRow &row : kCatalogue)
            out.push_back({QString::fromLatin1(row.name), Glyph{row.codePoint, row.codePoint, row.regularWeight}});
        return out;
    }();
    return entries;
}

// Taken from `catalogue` entry by entry, so the same index means the same icon in both lists.
const std::vector<Glyph> &availableIcons() {
    static const std::vector<Glyph> glyphs = [] {
        std::vector<Glyph> out;
        for (const Entry &e : catalogue()) out.push_back(e.icon);
        return out;
    }();
    return glyphs;
}

const std::vector<Glyph> &legacyIcons() {
    static const std::vector<Glyph> glyphs = [] {
        std::vector<Glyph> out;
        // The first number of a pair is what topics store, the second what the font draws: 59124
        // stays the glyph's `codePoint`, and 57442 becomes its `drawnCodePoint`.
        for (const auto &[stored, drawn] : kLegacy) out.push_back(Glyph{stored, drawn, false});
        return out;
    }();
    return glyphs;
}

// Compares stored code points only, in both sets; a drawn code point counts just because it is a
// catalogue glyph itself.
bool isValidIconCodepoint(char32_t c) {
    for (const Glyph &g : legacyIcons())
        if (g.codePoint == c) return true;
    for (const Glyph &g : availableIcons())
        if (g.codePoint == c) return true;
    return false;
}

// Whatever is a number but neither a known glyph nor in the Private Use Area (0xE000 to 0xF8FF)
// counts as an emoji. "128193" (0x1F4C1) is one; "57559" (0xE0D7) is not. An unknown private code
// such as "57344" is not one either, so it ends as the default glyph rather than as an undrawable
// character. Text that is no number gives false.
bool isEmoji(const std::optional<QString> &iconName) {
    const std::optional<qint64> c = decimal(iconName);
    if (!c) return false;
    // The range is checked before the cast because `char32_t` has 32 bits: 4295024855 would wrap
    // around to 57559 and pass for the folder glyph.
    if (*c >= 0 && *c <= 0x10FFFF && isValidIconCodepoint(char32_t(*c))) return false;
    return *c < 0xE000 || *c > 0xF8FF;
}

// Example: "128193" becomes the single character 0x1F4C1, stored as the surrogate pair D83D DCC1.
// Text that is no number, a negative value or one beyond 0x10FFFF, the last Unicode code point,
// gives the default emoji. It does not check that the character really is an emoji; `isEmoji`
// makes that choice beforehand.
QString getEmojiFromCodepoint(const std::optional<QString> &iconName) {
    const std::optional<qint64> c = decimal(iconName);
    // Surrogate halves are no characters of their own.
    if (!c || *c < 0 || *c > 0x10FFFF || (*c >= 0xD800 && *c <= 0xDFFF)) return defaultEmoji();
    const char32_t ucs4 = char32_t(*c);
    return QString::fromUcs4(&ucs4, 1);
}

// Looks through the older glyphs first, then the catalogue. "59124" returns a glyph that still
// carries 59124 as its stored code point but draws 57442. The comparison is done in 64 bits, so
// negative or oversized values match nothing and fall through to the default.
Glyph getIconByCodepoint(const std::optional<QString> &iconName) {
    const std::optional<qint64> c = decimal(iconName);
    if (!c) return kDefaultGlyph;
    for (const Glyph &g : legacyIcons())
        if (g.codePoint == *c) return g;
    for (const Glyph &g : availableIcons())
        if (g.codePoint == *c) return g;
    return kDefaultGlyph;
}

// The two fallbacks split here: a missing, empty or non-numeric name is no emoji and gets the
// folder glyph, while a number out of range, such as "-1", counts as an emoji and gets the default
// emoji.
IconData getTopicIcon(const std::optional<QString> &iconName) {
    if (isEmoji(iconName)) return IconData::ofEmoji(getEmojiFromCodepoint(iconName));
    return IconData::ofIcon(getIconByCodepoint(iconName));
}

// The query is matched as one piece of text, not word by word: "chart line" finds "chart line
// growth stocks", but "line chart" does not. It may also match inside a word, so "art" finds both
// "palette art paint" and "heart favorite love".
std::vector<Entry> searchIcons(const QString &query) {
    const QString q = query.trimmed().toLower();
    if (q.isEmpty()) return catalogue();
    std::vector<Entry> out;
    for (const Entry &e : catalogue())
        if (e.name.contains(q)) out.push_back(e);
    return out;
}

// A non-emoji `IconData` must have its `icon` set, as `ofIcon` does, because it is dereferenced
// without a test. The drawn code point is used, not the stored one, so an older glyph such as
// 59124 appears as 57442.
QString drawnText(const IconData &icon) {
    if (icon.isEmoji) return icon.emoji.value_or(defaultEmoji());
    return QString::fromUcs4(&icon.icon->drawnCodePoint, 1);
}

}  // namespace TopicIcons
