# Collects the page set (../src plus Bootstrap from node_modules) and packs it into a generated source.
set(RAVELIN_PAGE_ROOT ${PROJECT_SOURCE_DIR}/src)
set(RAVELIN_BOOTSTRAP_DIR ${PROJECT_SOURCE_DIR}/node_modules/bootstrap/dist CACHE PATH
    "Folder holding css/bootstrap.min.css and js/bootstrap.min.js (Bootstrap's dist)")

file(GLOB_RECURSE _page_files CONFIGURE_DEPENDS RELATIVE ${RAVELIN_PAGE_ROOT} ${RAVELIN_PAGE_ROOT}/*)
set(_pack_args)
set(_pack_deps)
foreach(_rel IN LISTS _page_files)
    set(_file ${RAVELIN_PAGE_ROOT}/${_rel})
    if(_rel STREQUAL "js/main.js")
        # The reporting host is a build setting carried into the page script.
        configure_file(${_file} ${CMAKE_CURRENT_BINARY_DIR}/generated/pages/js/main.js @ONLY)
        set(_file ${CMAKE_CURRENT_BINARY_DIR}/generated/pages/js/main.js)
    endif()
    list(APPEND _pack_args "/${_rel}=${_file}")
    list(APPEND _pack_deps ${_file})
endforeach()

foreach(_pair "css/bootstrap.min.css" "js/bootstrap.min.js")
    if(NOT EXISTS ${RAVELIN_BOOTSTRAP_DIR}/${_pair})
        message(FATAL_ERROR "Bootstrap is missing: run scripts/install-deps.sh (npm ci) first")
    endif()
    list(APPEND _pack_args "/${_pair}=${RAVELIN_BOOTSTRAP_DIR}/${_pair}")
    list(APPEND _pack_deps ${RAVELIN_BOOTSTRAP_DIR}/${_pair})
endforeach()

set(RAVELIN_PAGES_CPP ${CMAKE_CURRENT_BINARY_DIR}/generated/page_entries.cpp)
add_custom_command(
    OUTPUT ${RAVELIN_PAGES_CPP}
    COMMAND ravelin_pack_pages ${RAVELIN_PAGES_CPP} ${_pack_args}
    DEPENDS ravelin_pack_pages ${_pack_deps}
    COMMENT "Packing the page set"
    VERBATIM)
