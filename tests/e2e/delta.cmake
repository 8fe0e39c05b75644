# Changed blocks from nginx (several ranges a request), the edge (one range at a time) and
# Python's http.server (no ranges: the whole file), through renovix-host on a desk;
# signed too, with the test flavour of the library (signed.cmake).
renovix_py_test(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/block_delta_test.py
  CASES BlockDelta.test_nginx_sends_the_changed_runs_in_one_multipart_answer
        BlockDelta.test_without_an_index_the_file_comes_whole
        BlockDelta.test_an_index_of_other_bytes_ends_in_one_whole_download
        BlockDelta.test_edge_refuses_several_ranges_and_serves_them_one_at_a_time
        BlockDelta.test_a_server_without_ranges_gives_the_whole_file
        BlockDelta.test_signed_blocks_come_from_an_index_its_record_names
        BlockDelta.test_signed_an_index_other_than_its_record_gives_is_refused
        BlockDelta.test_signed_without_a_record_of_indexes_never_asks_for_one
  ENV "DELTA_WORK=${CMAKE_CURRENT_BINARY_DIR}/block_delta" "BIN_DIR=${CMAKE_BINARY_DIR}/bin"
      "SIGNED_SEED=${test_release_seed}"
      "LIST_TOOL=${RENOVIX_LINUX_TOOL}" "VARNISHD=${RENOVIX_VARNISHD}"
      "VARNISHADM=${RENOVIX_VARNISHADM}"
  DESK TIMEOUT 180)
