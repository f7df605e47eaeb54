# pendra_proto_library(NAME target PROTOS a.proto ... [OUT_SUBDIR dir])
# Generates lite-runtime message code at build time into the build tree and
# wraps it in a static library. Generated code is never committed.
function(pendra_proto_library)
  cmake_parse_arguments(P "" "NAME;OUT_SUBDIR" "PROTOS" ${ARGN})
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${P_OUT_SUBDIR})
  file(MAKE_DIRECTORY ${out_dir})
  set(sources)
  foreach(proto ${P_PROTOS})
    get_filename_component(abs ${proto} ABSOLUTE)
    get_filename_component(dir ${abs} DIRECTORY)
    get_filename_component(stem ${proto} NAME_WE)
    set(cc ${out_dir}/${stem}.pb.cc)
    set(h ${out_dir}/${stem}.pb.h)
    add_custom_command(
      OUTPUT ${cc} ${h}
      COMMAND protobuf::protoc --cpp_out=lite:${out_dir} -I ${dir} ${abs}
      DEPENDS ${abs} protobuf::protoc
      COMMENT "Generating lite message code for ${stem}.proto"
      VERBATIM)
    list(APPEND sources ${cc})
  endforeach()
  add_library(${P_NAME} STATIC ${sources})
  target_include_directories(${P_NAME} PUBLIC ${CMAKE_CURRENT_BINARY_DIR})
  target_link_libraries(${P_NAME} PUBLIC protobuf::libprotobuf-lite)
endfunction()
