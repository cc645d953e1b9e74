# Fails if the named function of an object file, or a function of the object
# it calls, contains a conditional branch, as the target's disassembler shows
# it.
#
# What it sees: the instructions this compiler chose for the function with
# the module's flags, on a target valgrind cannot run here. What it cannot
# see: whether an instruction's time depends on its operands (a rotate or a
# shift by a register count is taken to be constant-time on the targets the
# code names), memory addresses made from secrets (valgrind checks those on
# x86), or code the compiler makes differently once the function is inlined
# into its callers (the same source, the same flags: the same selection of
# instructions is expected, not proven).
#   cmake -DOBJDUMP=... -DOBJECT=x.o -DFUNCTION=Name -DPROCESSOR=... -P check_branch_free.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn -C ${OBJECT}
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed on ${OBJECT}")
endif()

# The conditional branches of each kind of target. Calls and unconditional
# jumps to other functions of the object are followed instead: their code
# is checked too.
if(PROCESSOR MATCHES "^(x86_64|AMD64|i[3-6]86)$")
    # Every j... but jmp, and the loop instructions.
    set(conditional "^(j[a-ln-z][a-z]*|jm[a-oq-z][a-z]*|loop[a-z]*)$")
elseif(PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(conditional "^(b[.][a-z]+|cbn?z|tbn?z)$")
elseif(PROCESSOR MATCHES "^s390x?$")
    # Jumps on a condition (jne, jgh, brc, ...), on a count (brct), on an
    # index (brxh), and compare-and-branch (crj, cgij, clgrjne, ...); "j",
    # "jg" and "br" are unconditional.
    set(conditional
        "^(j[a-fh-z][a-z]*|jg[a-z]+|brcl?|bcr?|b?r?ctg?[a-z]*|brx[a-z]*|bx[a-z]+|cl?g?f?[ri][jb][a-z]*)$")
else()
    message(FATAL_ERROR "no branch mnemonics known for ${PROCESSOR}")
endif()

# The listing as one body a function.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(names "")
set(count 0)
foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-f]+ <(.*)>:$")
        math(EXPR count "${count} + 1")
        list(APPEND names "${CMAKE_MATCH_1}")
        set(body_${count} "")
    elseif(count GREATER 0 AND line MATCHES "^ *[0-9a-f]+:[ \t]+[a-z]")
        list(APPEND body_${count} "${line}")
    endif()
endforeach()

# Walks from FUNCTION through what it calls in this object.
set(pending "")
set(index 0)
foreach(name IN LISTS names)
    math(EXPR index "${index} + 1")
    string(FIND "${name}" "${FUNCTION}(" at)
    if(at GREATER_EQUAL 0)
        list(APPEND pending ${index})
    endif()
endforeach()
if(NOT pending)
    message(FATAL_ERROR "${OBJECT} has no function ${FUNCTION}")
endif()
set(seen "")
set(instructions 0)
set(branches "")
while(pending)
    list(POP_FRONT pending index)
    if(index IN_LIST seen)
        continue()
    endif()
    list(APPEND seen ${index})
    foreach(line IN LISTS body_${index})
        if(NOT line MATCHES "^ *[0-9a-f]+:[ \t]+([a-z][a-z0-9.]*)")
            continue()
        endif()
        set(mnemonic "${CMAKE_MATCH_1}")
        math(EXPR instructions "${instructions} + 1")
        if(mnemonic MATCHES "${conditional}")
            string(APPEND branches "\n  ${line}")
        elseif(line MATCHES "<([^>+]+)>")
            list(FIND names "${CMAKE_MATCH_1}" callee)
            if(callee GREATER_EQUAL 0)
                math(EXPR callee "${callee} + 1")
                list(APPEND pending ${callee})
            endif()
        endif()
    endforeach()
endwhile()
# The lookups of eight S-boxes are far more than a handful of instructions:
# fewer would mean the function is not what it is taken for.
if(instructions LESS 40)
    message(FATAL_ERROR "${FUNCTION} in ${OBJECT} has only ${instructions} instructions")
endif()
if(branches)
    message(FATAL_ERROR "${FUNCTION} in ${OBJECT} branches on a condition:${branches}")
endif()
list(LENGTH seen functions)
message(STATUS "${FUNCTION}: ${instructions} instructions in ${functions} functions, "
               "no conditional branch")
