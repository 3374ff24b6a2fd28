# The shell's statement splitter (tools/quendal/statements.cpp).
if(TARGET quendal_shell_lib)
  quendal_add_fuzz(shell_scanner SOURCES shell_scanner.cpp LIBS quendal_shell_lib)
endif()
