#pragma once

#include <QString>

#include <optional>

namespace velmora {

// An error that knows what a person should read about it. Screens catch these
// at the edge of a user action and show the text; everything else is a fault
// that is logged. Errors of the server's refusals carry the server's message;
// network failures carry none, and the screen says it in its own words.
class UserFacingError {
public:
    UserFacingError() = default;
    virtual ~UserFacingError() = default;
    UserFacingError(const UserFacingError &) = default;
    UserFacingError &operator=(const UserFacingError &) = default;
    UserFacingError(UserFacingError &&) = default;
    UserFacingError &operator=(UserFacingError &&) = default;

    // The text to show, or none for "say it your own way".
    [[nodiscard]] virtual std::optional<QString> userMessage() const = 0;
    // Cancelled on purpose: nothing is shown.
    [[nodiscard]] virtual bool silent() const { return false; }
};

} // namespace velmora
