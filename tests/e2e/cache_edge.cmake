# Publishing through a caching edge: Varnish in front of nginx, passes through renovix-host
# with the real progress window (on a desk); signed releases with the test flavour of the
# library and its key's seed (signed.cmake).
find_program(RENOVIX_VARNISHD varnishd PATHS /usr/sbin REQUIRED)
find_program(RENOVIX_VARNISHADM varnishadm REQUIRED)
renovix_py_test(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/cache_edge_test.py
  CASES CacheEdge.test_old_files_at_the_edge_keep_the_folder_whole_until_they_expire
        CacheEdge.test_files_then_purge_then_list_never_fails_a_pass
        CacheEdge.test_list_before_files_fails_until_the_files_arrive
        SignedCacheEdge.test_releases_published_back_to_back_never_pair_across_publishes
  ENV "EDGE_WORK=${CMAKE_CURRENT_BINARY_DIR}/cache_edge" "BIN_DIR=${CMAKE_BINARY_DIR}/bin"
      "LIST_TOOL=${RENOVIX_LINUX_TOOL}" "VARNISHD=${RENOVIX_VARNISHD}"
      "VARNISHADM=${RENOVIX_VARNISHADM}"
      "TEST_RELEASE_SEED=${test_release_seed}"
  DESK TIMEOUT 180)

