# The offline recogniser on the real sherpa-onnx library, with a stand-in model generated here
# by Debian's python3-onnx: a working one and one whose encoder lacks its metadata.
set(STANDIN_MODEL ${CMAKE_BINARY_DIR}/standin-model/ok)
set(STANDIN_MODEL_NO_METADATA ${CMAKE_BINARY_DIR}/standin-model/no-metadata)
add_custom_command(
  OUTPUT ${STANDIN_MODEL}/encoder.int8.onnx ${STANDIN_MODEL_NO_METADATA}/encoder.int8.onnx
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tools/make_standin_model.py ${STANDIN_MODEL}
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tools/make_standin_model.py ${STANDIN_MODEL_NO_METADATA} --no-metadata
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/make_standin_model.py
  COMMENT "Generating the stand-in offline model")
add_custom_target(standin_model ALL DEPENDS ${STANDIN_MODEL}/encoder.int8.onnx)

add_executable(wendrix_offline_tests ${CMAKE_CURRENT_SOURCE_DIR}/integration/local_asr_test.cpp)
target_link_libraries(wendrix_offline_tests PRIVATE wendrix_linux GTest::gtest GTest::gtest_main)
target_compile_definitions(wendrix_offline_tests PRIVATE
  WENDRIX_STANDIN_MODEL="${STANDIN_MODEL}"
  WENDRIX_STANDIN_MODEL_NO_METADATA="${STANDIN_MODEL_NO_METADATA}"
  WENDRIX_PROBE_EXE="$<TARGET_FILE:wendrix-model-probe>")
add_dependencies(wendrix_offline_tests standin_model wendrix-model-probe)
add_test(NAME offline_local_asr COMMAND wendrix_offline_tests --gtest_filter=LocalAsrReal*)
set_tests_properties(offline_local_asr PROPERTIES TIMEOUT 180)

# The model download against a loopback server of the test's own, and the installer.
add_executable(wendrix_model_download_tests ${CMAKE_CURRENT_SOURCE_DIR}/integration/model_download_test.cpp)
target_link_libraries(wendrix_model_download_tests PRIVATE wendrix_linux GTest::gtest GTest::gtest_main)
target_compile_definitions(wendrix_model_download_tests PRIVATE WENDRIX_STANDIN_MODEL="${STANDIN_MODEL}"
  WENDRIX_PROBE_EXE="$<TARGET_FILE:wendrix-model-probe>")
add_dependencies(wendrix_model_download_tests standin_model wendrix-model-probe)
add_test(NAME offline_model_download COMMAND wendrix_model_download_tests)
set_tests_properties(offline_model_download PROPERTIES TIMEOUT 180)
