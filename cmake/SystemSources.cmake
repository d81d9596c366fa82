# Which file serves each part that differs between systems, in one place: a system is one branch
# here, naming its files and what each links, plus the files themselves. The parts, each behind
# its own header: durable_file and folder_rule (keypair/), process_guard and desktop_notice
# (window/), process_limits (tests/).
if(WIN32)
    set(system_sources
        durable_file_windows folder_rule_windows process_guard_windows desktop_notice_windows
        process_limits_windows)
    # DACLs and the process's rights, written in SDDL, which advapi32 reads.
    set(durable_file_windows_libraries advapi32)
    set(folder_rule_windows_libraries advapi32)
    set(process_guard_windows_libraries advapi32)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(system_sources
        durable_file_linux folder_rule_linux process_guard_linux desktop_notice_dbus
        process_limits_posix)
    # The folder rule's mechanisms, each in a file of its own.
    set(folder_rule_linux_sources
        folder_rights_linux mount_table_linux namespaces_linux system_files_linux)
    # The notification of freedesktop desktops, over D-Bus.
    set(desktop_notice_dbus_libraries Qt6::DBus)
else()
    message(FATAL_ERROR "No sources for ${CMAKE_SYSTEM_NAME}: name its files in ${CMAKE_CURRENT_LIST_FILE}")
endif()

# add_system_sources(TARGET PART...): this system's file of each PART, the files it keeps beside it,
# from the folder of the calling CMakeLists.txt, and what that file links.
function(add_system_sources target)
    foreach(part ${ARGN})
        set(chosen)
        foreach(file ${system_sources})
            if(file MATCHES "^${part}_")
                set(chosen ${file})
            endif()
        endforeach()
        if(NOT chosen)
            message(FATAL_ERROR "No ${part} for ${CMAKE_SYSTEM_NAME} in cmake/SystemSources.cmake")
        endif()
        target_sources(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${chosen}.cpp)
        foreach(file ${${chosen}_sources})
            target_sources(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${file}.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/${file}.h)
        endforeach()
        target_link_libraries(${target} PRIVATE ${${chosen}_libraries})
    endforeach()
endfunction()
