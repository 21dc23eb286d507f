// Put first on file_format's include path by CMake: the PST reader knows bytes and writes no JSON. The page's
// JSON of its errors is written in api (api/error_json.hpp).
#error "file_format includes no JSON library"
