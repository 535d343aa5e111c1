# The keys a build trusts: catalogs and release manifests (Ed25519) and launcher updates
# (minisign). The development keys' secret halves are in this repository (tests/keys), so a
# build trusts them only when it asks for them by name with KAVELO_ALLOW_DEV_KEYS (the presets
# for tests, the demo and the benchmarks do), whatever its build type; any other build names the
# maker's keys.
option(KAVELO_ALLOW_DEV_KEYS "Trust the development keys of tests/keys, whose secret halves are public" OFF)

# kavelo_trusted_key(<out> <cache variable> <development key> <description>): the key to build
# in. The cache variable is empty unless the maker's key is given; empty means the development
# key, which needs KAVELO_ALLOW_DEV_KEYS.
function(kavelo_trusted_key out name dev_key description)
  set(${name} "" CACHE STRING "${description}; empty: the development key (KAVELO_ALLOW_DEV_KEYS)")
  string(STRIP "${${name}}" key)
  if(key STREQUAL "" OR key STREQUAL dev_key)
    if(NOT KAVELO_ALLOW_DEV_KEYS)
      message(FATAL_ERROR "This build would trust the development key for ${name}, whose "
        "secret half is in the repository. Set ${name} to the maker's key, or configure with "
        "-DKAVELO_ALLOW_DEV_KEYS=ON (as the debug, ci, asan, fuzz and release-dev presets do) "
        "for a development build.")
    endif()
    set(key "${dev_key}")
  endif()
  if(NOT key MATCHES "^[A-Za-z0-9+/]+=?=?$")
    message(FATAL_ERROR "${name} is not base64 text")
  endif()
  set(${out} "${key}" PARENT_SCOPE)
endfunction()
