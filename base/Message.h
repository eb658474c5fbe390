// Messages an operator reads, each with its English and Brazilian Portuguese text and named
// parameters ("{table}"). A message is declared once, in a catalogue file under base/messages/;
// one whose two texts do not name the same parameters, or that lacks a text, does not build.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace base {

enum class Language { English, Portuguese };

// The language messages are given in from now on, for the whole program.
Language currentLanguage();
void setLanguage(Language language);

// The user's language: Portuguese when the user's UI language (Windows) or LC_ALL, LC_MESSAGES,
// LANG (the first one set, POSIX) is Portuguese; English otherwise.
Language userLanguage();
// "pt-BR", "pt_BR", "pt", "en", "en-US" ... (ASCII case ignored); nothing for anything else.
std::optional<Language> parseLanguage(std::string_view text);

class MessageText {
  public:
    // Checked when the program is built: both texts present, every parameter a well-formed
    // "{name}" (a-z, 0-9, _) or "{name|one|other}" (the words after a count, for 1 and for any
    // other number: "{kept} {kept|record|records} kept"), and each name used by one text used by
    // the other.
    consteval MessageText(const char* id, const char* english, const char* portuguese)
        : id_(id), english_(english), portuguese_(portuguese) {
        if (english_.empty() || portuguese_.empty()) throw "a message needs both texts";
        if (!sameParameters(english_, portuguese_) || !sameParameters(portuguese_, english_))
            throw "the two texts of a message must name the same parameters";
    }

    std::string_view id() const { return id_; }
    std::string_view text(Language language) const {
        return language == Language::Portuguese ? portuguese_ : english_;
    }

    // The parameter names in the order the English text first uses them.
    template <typename Visit>
    void forEachParameter(Visit visit) const {
        std::size_t at = 0;
        std::string_view name;
        while (nextParameter(english_, at, name)) visit(name);
    }

    // Scans text from at for the next "{name}" or "{name|one|other}"; "{{" and "}}" stand for a
    // brace. Stops on a brace that does not open or close a well-formed parameter (reported by
    // wellFormed). forms: "one|other" of the second kind, the words that follow a count (empty
    // for the first kind).
    static constexpr bool nextParameter(std::string_view text, std::size_t& at,
                                        std::string_view& name) {
        std::string_view forms;
        return nextParameter(text, at, name, forms);
    }
    static constexpr bool nextParameter(std::string_view text, std::size_t& at,
                                        std::string_view& name, std::string_view& forms) {
        while (at < text.size()) {
            char c = text[at];
            if ((c == '{' || c == '}') && at + 1 < text.size() && text[at + 1] == c) {
                at += 2;
                continue;
            }
            if (c == '}') return false;
            if (c != '{') {
                ++at;
                continue;
            }
            std::size_t end = at + 1;
            while (end < text.size() && isNameChar(text[end])) ++end;
            if (end == at + 1 || end >= text.size()) return false;
            forms = {};
            if (text[end] == '|') {
                const std::size_t close = text.find('}', end);
                if (close == std::string_view::npos) return false;
                forms = text.substr(end + 1, close - end - 1);
                const std::size_t bar = forms.find('|');
                if (bar == std::string_view::npos || forms.find('|', bar + 1) != forms.npos ||
                    forms.find('{') != forms.npos)
                    return false;
                name = text.substr(at + 1, end - at - 1);
                at = close + 1;
                return true;
            }
            if (text[end] != '}') return false;
            name = text.substr(at + 1, end - at - 1);
            at = end + 1;
            return true;
        }
        return false;
    }

    // The words of "one|other" for a count: one for 1 (and -1), other for any other value.
    static constexpr std::string_view countForm(std::string_view forms, std::string_view count) {
        const std::size_t bar = forms.find('|');
        const bool one = count == "1" || count == "-1";
        return one ? forms.substr(0, bar) : forms.substr(bar + 1);
    }

  private:
    static constexpr bool isNameChar(char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    }
    // Every parameter of one is in other, and one has no stray brace.
    static constexpr bool sameParameters(std::string_view one, std::string_view other) {
        std::size_t at = 0;
        std::string_view name;
        while (nextParameter(one, at, name)) {
            std::size_t otherAt = 0;
            std::string_view otherName;
            bool found = false;
            while (!found && nextParameter(other, otherAt, otherName)) found = otherName == name;
            if (!found) return false;
        }
        return at >= one.size();
    }

    std::string_view id_;
    std::string_view english_;
    std::string_view portuguese_;
};

// One parameter's value: a text (UTF-8) or a whole number.
struct MessageArg {
    MessageArg(std::string_view argName, std::string text)
        : name(argName), value(std::move(text)) {}
    MessageArg(std::string_view argName, std::string_view text) : name(argName), value(text) {}
    MessageArg(std::string_view argName, const char* text) : name(argName), value(text) {}
    template <typename Number>
    requires std::is_integral_v<Number> MessageArg(std::string_view argName, Number number)
        : name(argName), value(std::to_string(number)) {}

    std::string_view name;
    std::string value;
};

// The message's text in the current language with its parameters put in. A parameter given no
// value is left as "{name}" so the text still reads; tests hold every message to its values.
std::string format(const MessageText& message, std::initializer_list<MessageArg> args = {});
std::string format(const MessageText& message, Language language,
                   std::initializer_list<MessageArg> args);

}  // namespace base
