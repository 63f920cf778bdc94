# Warnings are on for every target of ours; CI turns them into errors.
# Records and options are aggregates whose members have defaults: leaving a
# member out of a (designated) initializer means its default, so GCC's
# missing-field-initializers warning is off.
add_library(velmora_warnings INTERFACE)
target_compile_options(velmora_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual
  -Wimplicit-fallthrough -Wno-missing-field-initializers
  $<$<BOOL:${VELMORA_WERROR}>:-Werror>)
