# Applied globally so that every library, test and tool of one build tree is
# instrumented the same way; mixing instrumented and plain code hides faults.
if(ZORVEL_SANITIZE)
  # -O1, after the build type's -O2: what the sanitizers advise, and most
  # of an instrumented build's time goes to optimising it. -g1's line
  # tables are all that the reports' backtraces read.
  add_compile_options(-fsanitize=${ZORVEL_SANITIZE} -fno-omit-frame-pointer -g1 -O1)
  add_link_options(-fsanitize=${ZORVEL_SANITIZE})
  if(ZORVEL_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=all)
    # Tests that run the process out of descriptors need to know: the
    # sanitizer's type check opens a pipe for a type it has not seen yet.
    add_compile_definitions(ZORVEL_UBSAN=1)
  endif()
endif()
