# Every target of ours builds with warnings as errors.
# -Wrestrict is off: GCC 12 reports false overlaps inside std::string at -O3 (its bug 105329).
function(qz_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers
                                           -Wno-restrict)
endfunction()
