# Warnings are on for every target of ours; CI turns them into errors.
# Records and options are aggregates whose members have defaults: leaving a
# member out of a (designated) initializer means its default, so GCC's
# missing-field-initializers warning is off.
add_library(velmora_warnings INTERFACE)
target_compile_options(velmora_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual
  -Wimplicit-fallthrough -Wno-missing-field-initializers
  $<$<BOOL:${VELMORA_WERROR}>:-Werror>)

# The application and the host convert between text and bytes only where they
# say so (QString::fromUtf8, QLatin1String, toUtf8...): no implicit ASCII
# conversion that garbles anything outside ASCII, no QUrl from a bare string.
add_library(velmora_strict_strings INTERFACE)
target_compile_definitions(velmora_strict_strings INTERFACE
  QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING QT_NO_CAST_FROM_BYTEARRAY)
