# Lookups of the system libraries the build links against. A missing one stops
# the configure step with a sentence naming the Debian package that holds it,
# rather than an unknown-target error when the build files are generated.
# scripts/deps.sh installs every package named here.

function(tarvex_missing what package)
  message(FATAL_ERROR "The build needs ${what}, which was not found: install the Debian package ${package} "
                      "(scripts/deps.sh installs everything the build needs).")
endfunction()

# tarvex_require_module(PREFIX MODULE PACKAGE): the pkg-config module MODULE
# as the imported target PkgConfig::PREFIX. A macro, so that PREFIX_* land
# in the caller's scope as pkg_check_modules leaves them.
macro(tarvex_require_module prefix module package)
  pkg_check_modules(${prefix} QUIET IMPORTED_TARGET ${module})
  if(NOT ${prefix}_FOUND OR NOT TARGET PkgConfig::${prefix})
    tarvex_missing("the library ${module} (pkg-config module)" ${package})
  endif()
endmacro()

# tarvex_require_target(TARGET WHAT PACKAGE): TARGET must exist after the
# find_package call that should have made it.
function(tarvex_require_target target what package)
  if(NOT TARGET ${target})
    tarvex_missing("${what}" ${package})
  endif()
endfunction()
