// Compiled only to make the shared precompiled header (see the top CMakeLists.txt).
