#include "base/Message.h"

#include <atomic>
#include <cstdlib>

#include "base/AsciiText.h"
#include "base/Messages.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace base {

namespace {

std::atomic<Language> language{Language::English};

bool startsWithLanguage(std::string_view text, std::string_view code) {
    if (text.size() < code.size()) return false;
    for (std::size_t i = 0; i < code.size(); ++i)
        if (asciiLower(text[i]) != code[i]) return false;
    return text.size() == code.size() || text[code.size()] == '_' || text[code.size()] == '-' ||
           text[code.size()] == '.' || text[code.size()] == '@';
}

}  // namespace

Language currentLanguage() {
    return language.load(std::memory_order_relaxed);
}

void setLanguage(Language chosen) {
    language.store(chosen, std::memory_order_relaxed);
}

std::optional<Language> parseLanguage(std::string_view text) {
    if (startsWithLanguage(text, "pt")) return Language::Portuguese;
    if (startsWithLanguage(text, "en")) return Language::English;
    return std::nullopt;
}

Language userLanguage() {
#ifdef _WIN32
    LANGID id = GetUserDefaultUILanguage();
    return PRIMARYLANGID(id) == LANG_PORTUGUESE ? Language::Portuguese : Language::English;
#else
    // The order the C library itself looks them up in for messages.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            return startsWithLanguage(value, "pt") ? Language::Portuguese : Language::English;
        }
    }
    return Language::English;
#endif
}

std::string format(const MessageText& message, std::initializer_list<MessageArg> args) {
    return format(message, currentLanguage(), args);
}

std::string format(const MessageText& message, Language chosen,
                   std::initializer_list<MessageArg> args) {
    std::string_view text = message.text(chosen);
    std::string out;
    out.reserve(text.size() + 32);
    std::size_t copied = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        char c = text[at];
        if ((c == '{' || c == '}') && at + 1 < text.size() && text[at + 1] == c) {
            out.append(text, copied, at + 1 - copied);  // one brace of the pair
            at += 2;
            copied = at;
            continue;
        }
        std::size_t start = at;
        std::string_view name;
        std::string_view forms;
        if (c == '{' && MessageText::nextParameter(text, at, name, forms) && at > start) {
            out.append(text, copied, start - copied);
            const MessageArg* found = nullptr;
            for (const MessageArg& arg : args)
                if (arg.name == name) found = &arg;
            if (found) {
                out += forms.empty() ? std::string_view(found->value)
                                     : MessageText::countForm(forms, found->value);
            } else {
                out.append(text, start, at - start);
            }
            copied = at;
            continue;
        }
        at = start + 1;
    }
    out.append(text, copied, std::string_view::npos);
    return out;
}

}  // namespace base

namespace msg {

std::span<const base::MessageText* const> all() {
    static constexpr const base::MessageText* every[] = {
#define MESSAGE(name, english, portuguese) &name,
#include "base/messages/Catalogue.inc"
#undef MESSAGE
    };
    return every;
}

}  // namespace msg
