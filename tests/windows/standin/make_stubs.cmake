# Writes, for each interface named in INTERFACES, a class "<name>Stub" that
# derives from it and answers every one of its methods (those it inherits
# from other interfaces of the SDK among them) by reporting the call
# as unexpected (standin::unexpected) and returning E_NOTIMPL. The stand-in
# engine derives from these and implements what the web view layer uses.
#
#   cmake -DHEADER=<WebView2.h> -DOUT=<stubs.h> -DINTERFACES=<a,b,...> -P make_stubs.cmake

file(READ "${HEADER}" _text)
string(REPLACE "," ";" _interfaces "${INTERFACES}")
set(_out "// Generated from the WebView2 SDK's WebView2.h by make_stubs.cmake.\n#pragma once\n\n")
string(APPEND _out "#include <WebView2.h>\n\nnamespace standin {\nHRESULT unexpected(const char* call);\n\n")
foreach(_name IN LISTS _interfaces)
  # The interface's own methods, then those of each interface it derives
  # from, up to IUnknown.
  set(_methods "")
  set(_current "${_name}")
  while(NOT _current STREQUAL "IUnknown")
    string(REGEX MATCH "\n    ${_current} : public ([A-Za-z0-9_]+)\n" _head "${_text}")
    if(NOT _head)
      message(FATAL_ERROR "make_stubs: ${_current} is not in ${HEADER}")
    endif()
    set(_parent "${CMAKE_MATCH_1}")
    string(FIND "${_text}" "${_head}" _start)
    string(SUBSTRING "${_text}" ${_start} -1 _rest)
    string(FIND "${_rest}" "\n    };" _end)
    string(SUBSTRING "${_rest}" 0 ${_end} _block)
    # Without MIDL's comments (their brackets and the semicolons after each
    # method would confuse CMake's lists), one method an element.
    string(REGEX REPLACE "/\\*[^*]*\\*/" "" _block "${_block}")
    string(REPLACE ") = 0;" ")@" _block "${_block}")
    string(REGEX MATCHALL "virtual[^@]*@" _own "${_block}")
    foreach(_m IN LISTS _own)
      string(REGEX MATCH "STDMETHODCALLTYPE ([A-Za-z0-9_]+)\\(" _ "${_m}")
      set(_method "${CMAKE_MATCH_1}")
      string(REPLACE "@" "" _m "${_m}")
      string(REGEX REPLACE "[ \n\t]+" " " _m "${_m}")
      string(APPEND _methods "  ${_m} override { return unexpected(\"${_current}::${_method}\"); }\n")
    endforeach()
    set(_current "${_parent}")
  endwhile()
  string(APPEND _out "class ${_name}Stub : public ${_name} {\n public:\n${_methods}};\n\n")
endforeach()
string(APPEND _out "}  // namespace standin\n")
file(WRITE "${OUT}.tmp" "${_out}")
configure_file("${OUT}.tmp" "${OUT}" COPYONLY)
