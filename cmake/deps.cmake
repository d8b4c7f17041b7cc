# Third-party libraries, found once for the whole tree. Everything here is installed by
# scripts/install-deps; packages link the targets below instead of finding libraries themselves.

list(APPEND CMAKE_PREFIX_PATH /opt/arrow)
set(CMAKE_BUILD_RPATH /opt/arrow/lib)
set(CMAKE_INSTALL_RPATH /opt/arrow/lib)

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)

find_package(Arrow 25 CONFIG REQUIRED)
find_package(ArrowCompute CONFIG REQUIRED)
find_package(ArrowAcero CONFIG REQUIRED)
add_library(dep::arrow INTERFACE IMPORTED GLOBAL)
target_link_libraries(dep::arrow INTERFACE Arrow::arrow_shared ArrowCompute::arrow_compute_shared
                                           ArrowAcero::arrow_acero_shared)

find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(TBB REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(Protobuf REQUIRED)
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
find_package(LibLZMA REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(BLAS REQUIRED)
find_package(roaring CONFIG REQUIRED)

add_library(dep::fmt INTERFACE IMPORTED GLOBAL)
target_link_libraries(dep::fmt INTERFACE fmt::fmt)
add_library(dep::spdlog INTERFACE IMPORTED GLOBAL)
target_link_libraries(dep::spdlog INTERFACE spdlog::spdlog)
add_library(dep::json INTERFACE IMPORTED GLOBAL)
target_link_libraries(dep::json INTERFACE nlohmann_json::nlohmann_json)
add_library(dep::yaml INTERFACE IMPORTED GLOBAL)
target_link_libraries(dep::yaml INTERFACE yaml-cpp)
add_library(dep::tbb INTERFACE IMPORTED GLOBAL)
target_link_libraries(dep::tbb INTERFACE TBB::tbb)
add_library(dep::openssl INTERFACE IMPORTED GLOBAL)
target_link_libraries(dep::openssl INTERFACE OpenSSL::Crypto OpenSSL::SSL)
add_library(dep::curl INTERFACE IMPORTED GLOBAL)
target_link_libraries(dep::curl INTERFACE CURL::libcurl)
add_library(dep::protobuf INTERFACE IMPORTED GLOBAL)
target_link_libraries(dep::protobuf INTERFACE protobuf::libprotobuf)
add_library(dep::zlib INTERFACE IMPORTED GLOBAL)
target_link_libraries(dep::zlib INTERFACE ZLIB::ZLIB)
add_library(dep::bzip2 INTERFACE IMPORTED GLOBAL)
target_link_libraries(dep::bzip2 INTERFACE BZip2::BZip2)
add_library(dep::lzma INTERFACE IMPORTED GLOBAL)
target_link_libraries(dep::lzma INTERFACE LibLZMA::LibLZMA)
add_library(dep::roaring INTERFACE IMPORTED GLOBAL)
target_link_libraries(dep::roaring INTERFACE roaring::roaring)
add_library(dep::icu INTERFACE IMPORTED GLOBAL)
target_link_libraries(dep::icu INTERFACE ICU::uc ICU::i18n ICU::data)

# OpenBLAS: the cblas header lives under /usr/include/<arch>/openblas-pthread.
find_path(OPENBLAS_INCLUDE_DIR cblas.h PATH_SUFFIXES openblas-pthread openblas x86_64-linux-gnu/openblas-pthread)
add_library(dep::blas INTERFACE IMPORTED GLOBAL)
target_link_libraries(dep::blas INTERFACE ${BLAS_LIBRARIES})
target_include_directories(dep::blas INTERFACE ${OPENBLAS_INCLUDE_DIR})

# asio is header-only and standalone. Standalone asio decides between aligned_alloc/free and
# operator new/delete for its recycled memory from a macro of the standard library's, which is not
# yet defined in a unit that includes asio before any standard header: units would disagree, and
# memory allocated by one would be freed by another with the other function. The build decides
# it once for every unit (glibc has aligned_alloc).
add_library(dep::asio INTERFACE IMPORTED GLOBAL)
target_compile_definitions(dep::asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
                                               ASIO_HAS_STD_ALIGNED_ALLOC=1)
target_link_libraries(dep::asio INTERFACE Threads::Threads)

# Libraries found through pkg-config: dep::<name> from module <module>.
function(zorv_pkg name)
  pkg_check_modules(PC_${name} REQUIRED IMPORTED_TARGET GLOBAL ${ARGN})
  add_library(dep::${name} INTERFACE IMPORTED GLOBAL)
  target_link_libraries(dep::${name} INTERFACE PkgConfig::PC_${name})
endfunction()

zorv_pkg(sqlite3 sqlite3)
zorv_pkg(zstd libzstd)
zorv_pkg(libzip libzip)
zorv_pkg(expat expat)
zorv_pkg(pugixml pugixml)
zorv_pkg(cmark libcmark)
zorv_pkg(pcre2 libpcre2-8)
zorv_pkg(utf8proc libutf8proc)
zorv_pkg(gtk gtk+-3.0)
zorv_pkg(webkit webkit2gtk-4.1)
zorv_pkg(secret libsecret-1)

# libmagic ships no pkg-config file.
find_library(MAGIC_LIBRARY magic REQUIRED)
find_path(MAGIC_INCLUDE_DIR magic.h REQUIRED)
add_library(dep::magic INTERFACE IMPORTED GLOBAL)
target_link_libraries(dep::magic INTERFACE ${MAGIC_LIBRARY})
target_include_directories(dep::magic INTERFACE ${MAGIC_INCLUDE_DIR})

find_package(benchmark QUIET)
