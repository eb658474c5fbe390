/*
 * Composes the text what() shows from the message, the row and the note. Both setters start again
 * from the bare message, so they may be called in either order, or repeatedly, without piling up
 * text.
 */
#include "settings/DataError.h"

#include <utility>

#include "base/Messages.h"

namespace mig {

std::string rowPlaceText(const RowPlace& place) {
    // The kind is dereferenced below, so a code without a kind is left out too.
    if (place.code.empty() || place.kind == nullptr)
        return base::format(msg::RowPositionWithoutCode, {{"row", place.row}});
    return base::format(
        msg::RowPosition,
        {{"row", place.row}, {"kind", base::format(*place.kind)}, {"code", place.code}});
}

void DataError::setPlace(RowPlace place) {
    place_ = std::move(place);
    compose();
}

void DataError::setNote(std::string note) {
    note_ = std::move(note);
    compose();
}

void DataError::compose() {
    std::string text = message();
    if (place_.row > 0)
        text = base::format(msg::ErrorAtPosition,
                            {{"error", text}, {"position", rowPlaceText(place_)}});
    if (!note_.empty()) text += ". " + note_;
    text_ = place_.row > 0 || !note_.empty() ? std::move(text) : std::string();
}

}  // namespace mig
