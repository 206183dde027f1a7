# zem::asio: Asio, standalone and header-only, which has no package file of
# its own. Included by the tree's build and by the addons' own (addons/).
if(NOT TARGET zem::asio)
  find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
  add_library(zem::asio INTERFACE IMPORTED)
  target_include_directories(zem::asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
  # Asio decides between aligned_alloc and operator new by whether the C++
  # library's configuration was seen before its own: a file that includes
  # Asio before any standard header would otherwise free with one what
  # another allocated with the other.
  target_compile_definitions(zem::asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_HAS_STD_ALIGNED_ALLOC=1)
  target_link_libraries(zem::asio INTERFACE Threads::Threads)
endif()
