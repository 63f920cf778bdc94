#pragma once

namespace velmora {

// Gives every single-line text field an accessible interface of our own:
// named by its label, with its text, caret and selection, like Qt Quick's; but
// while the field hides what was typed (a password), its value and text are
// what it shows (the mask), never the secret. Qt Quick 6.4 hands a password
// field's typed text to assistive technology, which reads it out and
// publishes it on the session bus. Installed once, before anything asks for
// the window's accessible tree.
void installTextFieldAccessibility();

} // namespace velmora
