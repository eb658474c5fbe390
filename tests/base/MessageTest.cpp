#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>

#include "base/Message.h"
#include "base/Messages.h"
#include "tests/support/Environment.h"

namespace {

using base::Language;

// Messages whose text is the same in both languages on purpose: the system's own words, which
// stay as they stand whatever the user's language (the error box's prefix, an error followed by
// its position in brackets); names of Paradox field types that Portuguese keeps.
const std::set<std::string_view> sameInBothLanguages = {"ErrorBoxPrefix", "ErrorAtPosition",
                                                        "FieldTypeMemo",  "FieldTypeOle",
                                                        "FieldTypeBcd",   "FieldTypeBytes"};

std::string sampleValue(std::string_view name) {
    return "<" + std::string(name) + "-value>";
}

// The text with each "{name}" put in as its sample value, and each "{name|one|other}" as the
// words for a count that is not 1; a stray brace stays.
std::string filledIn(std::string_view text) {
    std::string out;
    std::size_t at = 0, copied = 0;
    std::string_view name, forms;
    while (base::MessageText::nextParameter(text, at, name, forms)) {
        const std::size_t start = text.rfind('{', at - 1);
        out.append(text, copied, start - copied);
        out += forms.empty() ? sampleValue(name)
                             : std::string(base::MessageText::countForm(forms, "2"));
        copied = at;
    }
    out.append(text, copied, std::string_view::npos);
    return out;
}

// Every message in both languages with a sample value for each parameter: nothing untranslated,
// every placeholder filled, every value shown.
TEST(MessageCatalogue, EveryMessageReadsInBothLanguagesWithItsValuesFilledIn) {
    std::set<std::string_view> ids;
    for (const base::MessageText* message : msg::all()) {
        SCOPED_TRACE(std::string(message->id()));
        EXPECT_TRUE(ids.insert(message->id()).second) << "declared twice";
        if (!sameInBothLanguages.contains(message->id())) {
            EXPECT_NE(message->text(Language::English), message->text(Language::Portuguese))
                << "not translated";
        }
        std::vector<std::string> names;
        message->forEachParameter([&](std::string_view name) { names.emplace_back(name); });
        for (Language language : {Language::English, Language::Portuguese}) {
            const std::string text = filledIn(message->text(language));
            for (const std::string& name : names) {
                EXPECT_NE(text.find(sampleValue(name)), std::string::npos) << name;
            }
            EXPECT_EQ(text.find_first_of("{}"), std::string::npos) << text;
        }
    }
}

// Two messages that read alike in both languages are one text for two places; an operator who
// meets it must still learn what failed. These share their words on purpose.
const std::set<std::string_view> sameWordsAsAnother = {
    "CliUnknownOption", "MakeLegacyTablesUnknownOption",  // unknown option '{option}'
    "InfoNoDriver", "InfoNoSecondaryIndexes",             // (none)
};

TEST(MessageCatalogue, NoTwoMessagesReadAlikeUnlessOnPurpose) {
    std::map<std::pair<std::string_view, std::string_view>, std::string_view> byTexts;
    for (const base::MessageText* message : msg::all()) {
        const auto texts =
            std::pair{message->text(Language::English), message->text(Language::Portuguese)};
        const auto [at, inserted] = byTexts.emplace(texts, message->id());
        if (!inserted && !(sameWordsAsAnother.contains(message->id()) &&
                           sameWordsAsAnother.contains(at->second)))
            ADD_FAILURE() << message->id() << " reads as " << at->second << ": " << texts.first;
    }
}

constexpr base::MessageText keyViolation{"KeyViolationSample",
                                         "Key violation in {table}: {field} {key} is already there",
                                         "Chave duplicada em {table}: {field} {key} já existe"};

TEST(MessageFormat, PutsEachValueInPlaceInTheChosenLanguage) {
    struct Case {
        Language language;
        const char* expected;
    } cases[] = {
        {Language::English, "Key violation in Acadclie: CODIGO 000042 is already there"},
        {Language::Portuguese, "Chave duplicada em Acadclie: CODIGO 000042 já existe"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base::format(keyViolation, c.language,
                               {{"table", "Acadclie"}, {"field", "CODIGO"}, {"key", "000042"}}),
                  c.expected);
    }
}

TEST(MessageFormat, LeavesAMissingValueVisibleAndTakesBracesAndNumbers) {
    constexpr base::MessageText sample{"BracesSample", "{{{row}}} of {total}",
                                       "{{{row}}} de {total}"};
    EXPECT_EQ(base::format(sample, Language::English, {{"row", 57}}), "{57} of {total}");
    // A value that looks like a parameter is not expanded again.
    EXPECT_EQ(base::format(sample, Language::Portuguese, {{"row", "{total}"}, {"total", -1}}),
              "{{total}} de -1");
}

// A count is followed by the words for its number: one for 1, the other for 0 and more.
TEST(MessageFormat, TheWordsAfterACountFollowItsNumber) {
    constexpr base::MessageText sample{
        "CountSample", "{job}: {kept} {kept|record|records} kept, {rows} {rows|row|rows} read",
        "{job}: {kept} {kept|registro mantido|registros mantidos}, {rows} {rows|linha lida|linhas "
        "lidas}"};
    struct Case {
        Language language;
        int kept;
        long rows;
        const char* expected;
    } cases[] = {
        {Language::English, 1, 1, "tipo: 1 record kept, 1 row read"},
        {Language::English, 0, 2, "tipo: 0 records kept, 2 rows read"},
        {Language::English, 11, 21, "tipo: 11 records kept, 21 rows read"},
        {Language::Portuguese, 1, 1, "tipo: 1 registro mantido, 1 linha lida"},
        {Language::Portuguese, 0, 1000, "tipo: 0 registros mantidos, 1000 linhas lidas"},
        {Language::Portuguese, 2, -1, "tipo: 2 registros mantidos, -1 linha lida"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            base::format(sample, c.language, {{"job", "tipo"}, {"kept", c.kept}, {"rows", c.rows}}),
            c.expected);
    // Without its value the placeholder stays, as any other does.
    EXPECT_EQ(base::format(sample, Language::English, {{"job", "tipo"}, {"rows", 3}}),
              "tipo: {kept} {kept|record|records} kept, 3 rows read");
}

TEST(MessageLanguage, ComesFromTheSettingOrTheEnvironment) {
    struct Case {
        const char* text;
        std::optional<Language> expected;
    } cases[] = {
        {"pt-BR", Language::Portuguese}, {"pt_BR.UTF-8", Language::Portuguese},
        {"PT", Language::Portuguese},    {"en", Language::English},
        {"en_US", Language::English},    {"C", std::nullopt},
        {"port", std::nullopt},          {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(base::parseLanguage(c.text), c.expected) << c.text;
}

#ifndef _WIN32
// The user's language from the environment, as the C library looks it up for messages: the first
// of LC_ALL, LC_MESSAGES and LANG that is set and not empty.
TEST(MessageLanguage, TheUsersIsTheFirstOfLcAllLcMessagesAndLangThatHoldsOne) {
    using Value = std::optional<std::string>;
    const Value unset;
    struct Case {
        const char* why;
        Value lcAll, lcMessages, lang;
        Language expected;
    } cases[] = {
        {"LANG alone", unset, unset, "pt_BR.UTF-8", Language::Portuguese},
        {"an empty LC_ALL does not hide LANG", "", unset, "pt_BR.UTF-8", Language::Portuguese},
        {"nor does an empty LC_MESSAGES", "", "", "pt_BR.UTF-8", Language::Portuguese},
        {"LC_MESSAGES over LANG", unset, "pt_BR.UTF-8", "en_US.UTF-8", Language::Portuguese},
        {"LC_MESSAGES over LANG, to English", unset, "C", "pt_BR.UTF-8", Language::English},
        {"LC_ALL over both", "pt_BR.UTF-8", "en_US.UTF-8", "en_US.UTF-8", Language::Portuguese},
        {"LC_ALL over both, to English", "en_US.UTF-8", "pt_BR.UTF-8", "pt_BR", Language::English},
        {"LC_ALL=C over a Portuguese LANG", "C", unset, "pt_BR.UTF-8", Language::English},
        {"none set", unset, unset, unset, Language::English},
        {"all empty", "", "", "", Language::English},
    };
    for (const Case& c : cases) {
        mig::test::EnvGuard env;
        env.set("LC_ALL", c.lcAll);
        env.set("LC_MESSAGES", c.lcMessages);
        env.set("LANG", c.lang);
        EXPECT_EQ(base::userLanguage(), c.expected) << c.why;
    }
}
#endif

}  // namespace
