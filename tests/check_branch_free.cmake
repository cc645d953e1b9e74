# Fails if the named function of an object file, or a function of the object
# it calls, contains a conditional branch, as the target's disassembler shows
# it; with ADDRESSES set (x86 only), also if one of them reads or writes
# memory at an address that may depend on secret data.
#
# The address rule follows where secrets can be, instruction by instruction
# (the functions checked are straight-line code): every vector and mask
# register, every general register written from one of them or from
# another such register, and every value loaded from memory other than the
# constants (rip-relative) and what the pointers named in PUBLIC_POINTERS
# (argument registers, say rdx) point to, directly or at a constant
# offset. A memory operand whose base or index register may hold a secret
# fails the check; so a table is read with a secret index only through a
# register (vpermb, vpermt2b), never through memory. Calls leave the
# caller-saved registers holding possible secrets.
#
# What it sees: the instructions this compiler chose for the function with
# the module's flags, on a target valgrind cannot run here (valgrind runs no
# AVX-512 code at all). What it cannot see: whether an instruction's time
# depends on its operands (a rotate or a shift by a register count is taken
# to be constant-time on the targets the code names, as are the vector
# shuffles, bit gathers and lookups in registers), or code the compiler
# makes differently once the function is inlined into its callers (the same
# source, the same flags: the same selection of instructions is expected,
# not proven).
#   cmake -DOBJDUMP=... -DOBJECT=x.o -DFUNCTION=Name -DPROCESSOR=...
#         [-DADDRESSES=ON] [-DPUBLIC_POINTERS=rdx] -P check_branch_free.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn -C ${OBJECT}
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed on ${OBJECT}")
endif()

# The conditional branches of each kind of target. Calls and unconditional
# jumps to other functions of the object are followed instead: their code
# is checked too.
if(PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86)$")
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

# The register a name of any width belongs to: eax, ax, al -> rax; r9d -> r9.
function(canonical_register name out)
    if(name MATCHES "^r([0-9]+)[dwb]?$")
        set(${out} "r${CMAKE_MATCH_1}" PARENT_SCOPE)
    elseif(name MATCHES "^[re]?([abcd])[xlh]$")
        set(${out} "r${CMAKE_MATCH_1}x" PARENT_SCOPE)
    elseif(name MATCHES "^[re]?(si|di|bp|sp)l?$")
        set(${out} "r${CMAKE_MATCH_1}" PARENT_SCOPE)
    else()
        set(${out} "${name}" PARENT_SCOPE)
    endif()
endfunction()

# The address rule (see the top) on the body of function number index.
# secret_REG: the register may hold a secret; public_REG: it points into
# public memory.
function(check_addresses index)
    set(general rax rbx rcx rdx rsi rdi rbp rsp r8 r9 r10 r11 r12 r13 r14 r15)
    foreach(r IN LISTS general)
        set(secret_${r} 0)
        set(public_${r} 0)
    endforeach()
    foreach(r IN LISTS PUBLIC_POINTERS)
        set(public_${r} 1)
    endforeach()
    set(secret_rip 0)
    set(public_rip 1)
    set(faults "")
    foreach(line IN LISTS body_${index})
        if(NOT line MATCHES "^ *[0-9a-f]+:[ \t]+([a-z][a-z0-9.]*)[ \t]*(.*)$")
            continue()
        endif()
        set(mnemonic "${CMAKE_MATCH_1}")
        set(rest "${CMAKE_MATCH_2}")
        if(mnemonic MATCHES "^(nop|data16|cs|endbr|int3|ret|vzeroupper|j|push|prefetch)")
            continue()
        endif()
        if(mnemonic MATCHES "^call")
            foreach(r rax rcx rdx rsi rdi r8 r9 r10 r11)
                set(secret_${r} 1)
                set(public_${r} 0)
            endforeach()
            continue()
        endif()
        string(REGEX REPLACE "[ \t]*(#|<).*$" "" rest "${rest}")
        # Operands split at the commas outside parentheses.
        string(REGEX REPLACE "\\(([^,)]*),([^,)]*),([^)]*)\\)" "(\\1|\\2|\\3)" rest "${rest}")
        string(REGEX REPLACE "\\(([^,)]*),([^)]*)\\)" "(\\1|\\2)" rest "${rest}")
        string(REPLACE "," ";" operands "${rest}")
        list(LENGTH operands count)
        set(secret_source 0)
        set(source_region 0)
        set(last "")
        set(position 0)
        foreach(operand IN LISTS operands)
            math(EXPR position "${position} + 1")
            string(STRIP "${operand}" operand)
            if(position EQUAL count)
                set(last "${operand}")
            endif()
            if(operand MATCHES "\\((.*)\\)")
                # A memory operand: its base and index must be public.
                string(REPLACE "|" ";" parts "${CMAKE_MATCH_1}")
                set(base "")
                set(secret_address 0)
                set(part_number 0)
                foreach(part IN LISTS parts)
                    math(EXPR part_number "${part_number} + 1")
                    if(part MATCHES "^%([a-z0-9]+)$")
                        canonical_register(${CMAKE_MATCH_1} r)
                        if(part_number EQUAL 1)
                            set(base ${r})
                        endif()
                        if(secret_${r})
                            set(secret_address 1)
                        endif()
                    endif()
                endforeach()
                if(mnemonic MATCHES "^lea")
                    set(secret_source ${secret_address})
                    if(base AND public_${base} AND NOT parts MATCHES ";")
                        set(source_region 1)
                    endif()
                    continue()
                endif()
                if(secret_address)
                    string(APPEND faults "\n  ${line}")
                endif()
                # What a load brings is secret unless it comes from public
                # memory.
                if(NOT (base AND public_${base}))
                    set(secret_source 1)
                endif()
            elseif(operand MATCHES "^%([xyz]mm[0-9]+|k[0-7])")
                set(secret_source 1)
            elseif(operand MATCHES "^%([a-z0-9]+)$" AND NOT position EQUAL count)
                canonical_register(${CMAKE_MATCH_1} r)
                if(secret_${r})
                    set(secret_source 1)
                endif()
                if(count EQUAL 2 AND public_${r})
                    set(source_region 1)
                endif()
            endif()
        endforeach()
        # The general register written, if the last operand is one.
        if(mnemonic MATCHES "^(cmp|test|bt)" OR NOT last MATCHES "^%([a-z0-9]+)$")
            continue()
        endif()
        canonical_register(${CMAKE_MATCH_1} target)
        if(NOT target IN_LIST general)
            continue()
        endif()
        if(mnemonic MATCHES "^(xor|sub)" AND count EQUAL 2)
            list(GET operands 0 first)
            string(STRIP "${first}" first)
            if(first STREQUAL last)
                # A register cleared with itself.
                set(secret_${target} 0)
                set(public_${target} 0)
                continue()
            endif()
        endif()
        if(mnemonic MATCHES "^(add|sub)" AND operands MATCHES "^[$]")
            # A constant offset: the register points where it did.
            continue()
        endif()
        # Moves and three-operand forms replace the register; the others
        # also read it.
        if(NOT mnemonic MATCHES "^(mov|lea|kmov|vmov|pop|popcnt|lzcnt|tzcnt|shlx|shrx|sarx|bzhi|andn|pdep|pext|rorx)")
            if(secret_${target})
                set(secret_source 1)
            endif()
            set(source_region 0)
        endif()
        if(mnemonic MATCHES "^pop")
            set(secret_source 1)
        endif()
        set(secret_${target} ${secret_source})
        if(mnemonic MATCHES "^(mov|lea)")
            set(public_${target} ${source_region})
        else()
            set(public_${target} 0)
        endif()
    endforeach()
    if(faults)
        message(FATAL_ERROR "${FUNCTION} in ${OBJECT} reaches memory at an address that may "
                            "depend on a secret:${faults}")
    endif()
endfunction()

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
        elseif(line MATCHES "<(.*)>$")
            # A call or jump to another function (template names hold < and
            # >, so the target is what the line's last <...> encloses), not
            # to a place in this one.
            set(target "${CMAKE_MATCH_1}")
            set(callee -1)
            if(NOT target MATCHES "[+]0x[0-9a-f]+$")
                list(FIND names "${target}" callee)
            endif()
            if(callee GREATER_EQUAL 0)
                math(EXPR callee "${callee} + 1")
                list(APPEND pending ${callee})
            endif()
        endif()
    endforeach()
    if(ADDRESSES)
        check_addresses(${index})
    endif()
endwhile()
# The lookups of eight S-boxes are far more than a handful of instructions:
# fewer would mean the function is not what it is taken for.
if(NOT DEFINED MINIMUM)
    set(MINIMUM 40)
endif()
if(instructions LESS MINIMUM)
    message(FATAL_ERROR "${FUNCTION} in ${OBJECT} has only ${instructions} instructions")
endif()
if(branches)
    message(FATAL_ERROR "${FUNCTION} in ${OBJECT} branches on a condition:${branches}")
endif()
list(LENGTH seen functions)
message(STATUS "${FUNCTION}: ${instructions} instructions in ${functions} functions, "
               "no conditional branch")
