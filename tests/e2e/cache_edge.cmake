# Publishing through a caching edge: Varnish in front of nginx, passes through renovix-host
# with the real progress window (on a desk).
find_program(RENOVIX_VARNISHD varnishd PATHS /usr/sbin REQUIRED)
find_program(RENOVIX_VARNISHADM varnishadm REQUIRED)
renovix_py_test(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/cache_edge_test.py
  CASES CacheEdge.test_old_files_at_the_edge_keep_the_folder_whole_until_they_expire
        CacheEdge.test_files_then_purge_then_list_never_fails_a_pass
        CacheEdge.test_list_before_files_fails_until_the_files_arrive
  ENV "EDGE_WORK=${CMAKE_CURRENT_BINARY_DIR}/cache_edge" "BIN_DIR=${CMAKE_BINARY_DIR}/bin"
      "LIST_TOOL=${RENOVIX_LINUX_TOOL}" "VARNISHD=${RENOVIX_VARNISHD}"
      "VARNISHADM=${RENOVIX_VARNISHADM}"
  DESK TIMEOUT 180)

# Changed blocks from nginx (several ranges a request), the edge (one range at a time) and
# Python's http.server (no ranges: the whole file), through renovix-host on a desk.
renovix_py_test(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/block_delta_test.py
  CASES BlockDelta.test_nginx_sends_the_changed_runs_in_one_multipart_answer
        BlockDelta.test_without_an_index_the_file_comes_whole
        BlockDelta.test_an_index_of_other_bytes_ends_in_one_whole_download
        BlockDelta.test_edge_refuses_several_ranges_and_serves_them_one_at_a_time
        BlockDelta.test_a_server_without_ranges_gives_the_whole_file
  ENV "DELTA_WORK=${CMAKE_CURRENT_BINARY_DIR}/block_delta" "BIN_DIR=${CMAKE_BINARY_DIR}/bin"
      "LIST_TOOL=${RENOVIX_LINUX_TOOL}" "VARNISHD=${RENOVIX_VARNISHD}"
      "VARNISHADM=${RENOVIX_VARNISHADM}"
  DESK TIMEOUT 180)
