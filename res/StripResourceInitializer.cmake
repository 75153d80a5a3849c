# Copies a source written by rcc without its static initialiser (the object in
# an anonymous namespace that registers the bundle when the program starts and
# unregisters it at exit), leaving the bundle's data and its init and cleanup
# functions. The program's start-up sequence calls those in an order of its
# own, which a static object of this source would not keep.
#
#   cmake -DINPUT=qrc_x.cpp.in -DOUTPUT=qrc_x.cpp -P StripResourceInitializer.cmake
file(READ ${INPUT} source)
string(FIND "${source}" "namespace {\n   struct initializer {" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${INPUT}: rcc's static initialiser not found")
endif()
string(SUBSTRING "${source}" 0 ${start} stripped)
file(WRITE ${OUTPUT} "${stripped}")
