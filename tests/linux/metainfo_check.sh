# Sourced by the install and package tests: the AppStream validator of
# whichever release this is, over the metainfo or a tree that holds it.
# The project has no web site, so the metainfo names no homepage; AppStream
# 1.0 (Debian 13) warns of that (url-homepage-missing), and that warning
# alone is let through. Every other error or warning is printed, and fails.
metainfo_problems() {  # validate FILE | validate-tree DIR
  local out
  out=$(appstreamcli "$1" --no-net "$2" 2>&1)
  if grep -E '^ *[EW]: ' <<<"$out" | grep -v ': url-homepage-missing$'; then return 1; fi
  # A validator that ended without its verdict (it failed itself).
  grep -qE 'Validation (was successful|failed)' <<<"$out" || { echo "$out"; return 1; }
}
