; The Windows setup program. Built by CMake with makensis, which passes:
;   VERSION      the product version, as the start line shows it
;   VI_VERSION   the same, padded to four numbers for the file's version block
;   COMPANY, COPYRIGHT   the maker and the copyright line of the version block
;   BRISVANE_EXE, UPDATE_EXE, SETTINGS_EXE, SAMPLE_INI   the files to pack
;   OUTFILE      the setup program to write
; The script is UTF-8 (makensis -INPUTCHARSET UTF8): it holds the Chinese
; texts.
; A 64-bit installer: these programs are 64-bit, and a 32-bit installer under
; a Wine without 32-bit support exits without a word.
;
; Exit codes: 0 done; 1 cancelled by the user; 2 failed. A failure says why
; (in a box, or only in the exit code under /S) and leaves the installed
; version as it was, its service running if it ran.
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestSupportedOS all
RequestExecutionLevel admin

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define SERVICE "ZelmDataBackup"
; The event sources the service reports under: the service's name, and the
; program file's for what its main thread reports. Both read their events'
; texts and categories from the program's message table.
!define EVENT_SOURCES "SYSTEM\CurrentControlSet\Services\EventLog\Application"
; An event source whose events Event Viewer shows in words: 7 = error,
; warning and information entries; 3 categories (service, backup,
; configuration).
!macro RegisterEventSource NAME
  WriteRegExpandStr HKLM "${EVENT_SOURCES}\${NAME}" "EventMessageFile" "$INSTDIR\Brisvane.exe"
  WriteRegExpandStr HKLM "${EVENT_SOURCES}\${NAME}" "CategoryMessageFile" "$INSTDIR\Brisvane.exe"
  WriteRegDWORD HKLM "${EVENT_SOURCES}\${NAME}" "CategoryCount" 3
  WriteRegDWORD HKLM "${EVENT_SOURCES}\${NAME}" "TypesSupported" 7
!macroend

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Brisvane"

Name "Brisvane ${VERSION}"
BrandingText "Brisvane ${VERSION}"
OutFile "${OUTFILE}"
; Under Program Files only administrators can change jdbak.ini, which tells a
; LocalSystem service what to read and where to write. Elsewhere the setup
; gives the folder such rights itself.
InstallDir "$PROGRAMFILES64\Brisvane"
; An upgrade goes where the installed version is, unless /D= says otherwise.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"

VIProductVersion "${VI_VERSION}"
VIFileVersion "${VI_VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "Brisvane"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "Brisvane ${VERSION} setup"
VIAddVersionKey /LANG=1033 "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${COPYRIGHT}"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; The setup speaks the system's language: Simplified Chinese, as the
; programs' windows and log do, on a Chinese system, and English, the first
; and so the fallback, on any other.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

; --- The programs --------------------------------------------------------------
; Every program the setup puts in the folder, one line each: its name there
; and the built file. Installing, replacing, restoring and removing all go
; through this list; the uninstaller it writes is handled on its own.
!macro ForEachProgram MACRO
  !insertmacro ${MACRO} "Brisvane.exe" "${BRISVANE_EXE}"
  !insertmacro ${MACRO} "update.exe" "${UPDATE_EXE}"
  !insertmacro ${MACRO} "settings.exe" "${SETTINGS_EXE}"
!macroend

; The settings window in the Start menu of every user; only administrators
; can use it, as it asks for elevation. A setup in the other language, or an
; earlier one, may have left it under the other name.
!define SHORTCUT_FOLDER "$SMPROGRAMS\Brisvane"
!define SETTINGS_SHORTCUT "${SHORTCUT_FOLDER}\$(ShortcutName).lnk"
!macro DeleteShortcuts
  Delete "${SHORTCUT_FOLDER}\Brisvane settings.lnk"
  Delete "${SHORTCUT_FOLDER}\Brisvane 备份设置.lnk"
!macroend

Var ServiceState  ; the service's state before the setup; 0 when not registered
Var ServiceDir    ; the folder of the service's program before the setup
Var Moving        ; 1 when the service moves here from another folder
Var ProgramDir    ; the folder the program macros below work in
Var Problem       ; what went wrong, for the message of a failure

; Every text of the setup's own, in both languages. The shortcut is named as
; the settings window's title.
!macro Text NAME ENGLISH CHINESE
  LangString ${NAME} ${LANG_ENGLISH} "${ENGLISH}"
  LangString ${NAME} ${LANG_SIMPCHINESE} "${CHINESE}"
!macroend
!insertmacro Text ShortcutName "Brisvane settings" "Brisvane 备份设置"
!insertmacro Text NotChanged "Brisvane has not been changed." "Brisvane 没有任何改动。"
!insertmacro Text NotRemoved "Brisvane has not been removed." "Brisvane 没有卸载。"
!insertmacro Text CannotOpen "The service ${SERVICE} cannot be opened (error $R2)." "无法打开服务 ${SERVICE}(错误 $R2)。"
!insertmacro Text RightsNotPrepared "The rights for $INSTDIR could not be prepared (error $R2)." "无法准备 $INSTDIR 的权限(错误 $R2)。"
!insertmacro Text RightsNotSet "The rights of $INSTDIR could not be set (error $R0)." "无法设置 $INSTDIR 的权限(错误 $R0)。"
!insertmacro Text DidNotStop "The service ${SERVICE} did not stop within a minute." "服务 ${SERVICE} 一分钟内没有停止。"
!insertmacro Text InUseRetry "$INSTDIR\$Problem is in use and cannot be replaced. Close it (update.exe: close its window), then retry." "$INSTDIR\$Problem 正在使用，无法替换。请关闭它(update.exe：关闭它的窗口)，然后重试。"
!insertmacro Text InUse "$INSTDIR\$Problem is in use and cannot be replaced." "$INSTDIR\$Problem 正在使用，无法替换。"
!insertmacro Text NotReplaced "The programs in $INSTDIR could not be replaced." "无法替换 $INSTDIR 中的程序。"
!insertmacro Text NotRegistered "The service ${SERVICE} could not be registered (exit code $0)." "无法注册服务 ${SERVICE}(退出码 $0)。"
!insertmacro Text NotPointed "The service ${SERVICE} could not be pointed at $INSTDIR\Brisvane.exe (error $R2)." "无法让服务 ${SERVICE} 改用 $INSTDIR\Brisvane.exe(错误 $R2)。"
!insertmacro Text DidNotStart "The service ${SERVICE} did not start (state $R7)." "服务 ${SERVICE} 没有启动(状态 $R7)。"
!insertmacro Text NotUnregistered "The service ${SERVICE} could not be removed (exit code $1)." "无法删除服务 ${SERVICE}(退出码 $1)。"

; A program, or the uninstaller, that is open (update.exe, say) cannot be
; replaced: its name goes to $Problem. Opening it for writing, shared with
; nobody, fails exactly then.
!macro CheckReplaceable NAME FILE
  ${If} ${FileExists} "$ProgramDir\${NAME}"
    System::Call 'kernel32::CreateFileW(w "$ProgramDir\${NAME}", i 0x40000000, i 0, p 0, i 3, i 0, p 0) p.r0'
    ${If} $0 = -1
      StrCpy $Problem "${NAME}"
    ${Else}
      System::Call 'kernel32::CloseHandle(p r0)'
    ${EndIf}
  ${EndIf}
!macroend

; The program as it was, kept until the new one is in place.
!macro KeepProgram NAME FILE
  ${If} ${FileExists} "$ProgramDir\${NAME}"
    CopyFiles /SILENT "$ProgramDir\${NAME}" "$PLUGINSDIR\previous\${NAME}"
  ${EndIf}
!macroend

!macro ExtractProgram NAME FILE
  File "/oname=${NAME}" "${FILE}"
!macroend

; The program as it was again, or none when there was none.
!macro RestoreProgram NAME FILE
  ${If} ${FileExists} "$PLUGINSDIR\previous\${NAME}"
    CopyFiles /SILENT "$PLUGINSDIR\previous\${NAME}" "$ProgramDir\${NAME}"
  ${Else}
    Delete "$ProgramDir\${NAME}"
  ${EndIf}
!macroend

!macro DeleteProgram NAME FILE
  Delete "$ProgramDir\${NAME}"
!macroend

; --- The service ---------------------------------------------------------------
; The service manager is asked directly: sc.exe and net.exe return before a
; service has stopped or started, and their output differs between versions.
!define SC_MANAGER_CONNECT 0x0001
!define SERVICE_ACCESS 0x00F01FF ; SERVICE_ALL_ACCESS
!define SERVICE_NO_CHANGE 0xFFFFFFFF
!define SERVICE_STOPPED 1
!define SERVICE_RUNNING 4
!define ERROR_SERVICE_DOES_NOT_EXIST 1060
!define SYNCHRONIZE 0x00100000

; Both the installer and the uninstaller need these, and NSIS wants the
; uninstaller's own functions named un.*.
!macro ServiceFunctions UN
  ; Opens the service: $R8 the manager, $R9 the service ("0" when it cannot
  ; be opened, with the system's error code in $R2).
  Function ${UN}OpenBrisvaneService
    System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i ${SC_MANAGER_CONNECT}) p.R8 ?e'
    Pop $R2
    StrCpy $R9 0
    ${If} $R8 != 0
      System::Call 'advapi32::OpenServiceW(p R8, w "${SERVICE}", i ${SERVICE_ACCESS}) p.R9 ?e'
      Pop $R2
    ${EndIf}
  FunctionEnd

  Function ${UN}CloseBrisvaneService
    ${If} $R9 != 0
      System::Call 'advapi32::CloseServiceHandle(p R9)'
    ${EndIf}
    ${If} $R8 != 0
      System::Call 'advapi32::CloseServiceHandle(p R8)'
    ${EndIf}
  FunctionEnd

  ; The open service's state in $R7 and its process id in $R6 (0 when none).
  Function ${UN}QueryBrisvaneService
    System::Call '*(i, i, i, i, i, i, i, i, i) p.R4'
    System::Call 'advapi32::QueryServiceStatusEx(p R9, i 0, p R4, i 36, *i .R3) i.R3'
    ${If} $R3 = 0
      StrCpy $R7 0
      StrCpy $R6 0
    ${Else}
      System::Call '*$R4(i, i .R7, i, i, i, i, i, i .R6)'
    ${EndIf}
    System::Free $R4
  FunctionEnd

  ; Waits up to $R5 tenths of a second for the open service to be in state
  ; $R1; leaves the state in $R7.
  Function ${UN}WaitForState
    ${Do}
      Call ${UN}QueryBrisvaneService
      ${If} $R7 = $R1
      ${OrIf} $R7 = 0
      ${OrIf} $R5 <= 0
        ${Break}
      ${EndIf}
      Sleep 100
      IntOp $R5 $R5 - 1
    ${Loop}
  FunctionEnd

  ; Stops the open service and waits until its process has ended, for a
  ; service reports stopped while its process may still be ending and
  ; holding its program. $R0 is 1 when it has, 0 when not within a minute.
  ; A backup under way ends with the process, as on any stop; copies are
  ; replaced whole or not at all.
  Function ${UN}StopBrisvaneService
    StrCpy $R0 1
    Call ${UN}QueryBrisvaneService
    ${If} $R7 = ${SERVICE_STOPPED}
      Return
    ${EndIf}
    StrCpy $R2 0
    ${If} $R6 != 0
      System::Call 'kernel32::OpenProcess(i ${SYNCHRONIZE}, i 0, i R6) p.R2'
    ${EndIf}
    System::Call '*(i, i, i, i, i, i, i) p.R4'
    System::Call 'advapi32::ControlService(p R9, i 1, p R4) i.R3'
    System::Free $R4
    StrCpy $R1 ${SERVICE_STOPPED}
    StrCpy $R5 600
    Call ${UN}WaitForState
    ${If} $R7 != ${SERVICE_STOPPED}
      StrCpy $R0 0
    ${EndIf}
    ${If} $R2 != 0
      System::Call 'kernel32::WaitForSingleObject(p R2, i 30000) i.R3'
      ${If} $R3 != 0
        StrCpy $R0 0
      ${EndIf}
      System::Call 'kernel32::CloseHandle(p R2)'
    ${EndIf}
  FunctionEnd

!macroend
!insertmacro ServiceFunctions ""
!insertmacro ServiceFunctions "un."

; Starts the open service and waits up to half a minute for it to run;
; leaves the state in $R7.
Function StartBrisvaneService
  System::Call 'advapi32::StartServiceW(p R9, i 0, p 0) i.R3'
  StrCpy $R1 ${SERVICE_RUNNING}
  StrCpy $R5 300
  Call WaitForState
FunctionEnd

; The service's state ($ServiceState, 0 when it is not registered) and the
; folder of its program ($ServiceDir), before anything changes.
Function ReadServiceState
  StrCpy $ServiceState 0
  StrCpy $ServiceDir ""
  Call OpenBrisvaneService
  ${If} $R9 == 0
    ${If} $R2 != ${ERROR_SERVICE_DOES_NOT_EXIST}
      ; Registered but out of reach: /install would only fail with a box.
      StrCpy $Problem "$(CannotOpen)"
      Call CloseBrisvaneService
      Call FailSetup
    ${EndIf}
  ${Else}
    Call QueryBrisvaneService
    StrCpy $ServiceState $R7
    ; Its program path, quoted or not, from the configuration.
    System::Call 'advapi32::QueryServiceConfigW(p R9, p 0, i 0, *i .R3)'
    System::Alloc $R3
    Pop $R4
    System::Call 'advapi32::QueryServiceConfigW(p R9, p R4, i R3, *i .R3) i.R0'
    ${If} $R0 != 0
      ; QUERY_SERVICE_CONFIGW: three DWORDs, then the path's pointer at 16.
      System::Call '*$R4(i, i, i, i, p .R1)'
      System::Call 'kernel32::lstrcpynW(w .R0, p R1, i ${NSIS_MAX_STRLEN})'
      StrCpy $R1 $R0 1
      ${If} $R1 == '"'
        StrCpy $R0 $R0 "" 1
        StrCpy $R0 $R0 -1
      ${EndIf}
      ${GetParent} "$R0" $ServiceDir
    ${EndIf}
    System::Free $R4
  ${EndIf}
  Call CloseBrisvaneService
FunctionEnd

; Ends a failed setup: the programs as they were, the service running again
; if it ran, the reason in a box (only the exit code under /S), exit code 2.
Function FailSetup
  ${If} ${FileExists} "$PLUGINSDIR\previous\*.*"
    StrCpy $ProgramDir $INSTDIR
    !insertmacro ForEachProgram RestoreProgram
    !insertmacro RestoreProgram "uninstall.exe" ""
  ${EndIf}
  ${If} $ServiceState = ${SERVICE_RUNNING}
    Call OpenBrisvaneService
    ${If} $R9 != 0
      Call QueryBrisvaneService
      ${If} $R7 != ${SERVICE_RUNNING}
        Call StartBrisvaneService
      ${EndIf}
    ${EndIf}
    Call CloseBrisvaneService
  ${EndIf}
  DetailPrint "$Problem"
  MessageBox MB_ICONSTOP "$Problem$\r$\n$(NotChanged)" /SD IDOK
  SetErrorLevel 2
  Quit
FunctionEnd

!define SE_FILE_OBJECT 1
!define OWNER_AND_PROTECTED_DACL 0x80000005
; Owner Administrators; Administrators and SYSTEM full control, Users read
; and execute, for the folder and all it will hold; nothing inherited.
!define PRIVATE_FOLDER_SDDL "O:BAD:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)"
; ${IsUnder} <folder>: $INSTDIR is that folder or inside it (case-free).
!macro _IsUnder _a _b _t _f
  StrLen $R0 "${_b}\"
  StrCpy $R1 "$INSTDIR\" $R0
  StrCmp $R1 "${_b}\" `${_t}` `${_f}`
!macroend
!define IsUnder `"" IsUnder`

; A folder outside Program Files takes the rights it would have there:
; Administrators and SYSTEM full control, Users read and execute, nothing
; inherited from a parent that lets users write (on C:\ and data volumes,
; Authenticated Users may modify what they did not create). Administrators
; own it, so that no one who made the folder beforehand keeps a say in it.
Function SecureInstallFolder
  ${If} ${IsUnder} "$PROGRAMFILES64"
  ${OrIf} ${IsUnder} "$PROGRAMFILES"
    Return
  ${EndIf}
  System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w "${PRIVATE_FOLDER_SDDL}", i 1, *p .R1, p 0) i.R0 ?e'
  Pop $R2
  ${If} $R0 = 0
    StrCpy $Problem "$(RightsNotPrepared)"
    Call FailSetup
  ${EndIf}
  System::Call 'advapi32::GetSecurityDescriptorDacl(p R1, *i .R3, *p .R4, *i .R5)'
  System::Call 'advapi32::GetSecurityDescriptorOwner(p R1, *p .R6, *i .R5)'
  System::Call 'advapi32::SetNamedSecurityInfoW(w "$INSTDIR", i ${SE_FILE_OBJECT}, i ${OWNER_AND_PROTECTED_DACL}, p R6, p 0, p R4, p 0) i.R0'
  System::Call 'kernel32::LocalFree(p R1)'
  ${If} $R0 != 0
    StrCpy $Problem "$(RightsNotSet)"
    Call FailSetup
  ${EndIf}
FunctionEnd

; $Moving: 1 when the service's program lies in another folder than this
; one. Both names are compared in their long form, whatever case or short
; (8.3) names the registration or /D= used, since the old folder loses its
; programs.
Function IsMoving
  StrCpy $Moving 0
  ${If} $ServiceDir == ""
    Return
  ${EndIf}
  System::Call 'kernel32::GetLongPathNameW(w "$INSTDIR", w .R0, i ${NSIS_MAX_STRLEN}) i.R1'
  ${If} $R1 = 0
    StrCpy $R0 $INSTDIR
  ${EndIf}
  System::Call 'kernel32::GetLongPathNameW(w "$ServiceDir", w .R2, i ${NSIS_MAX_STRLEN}) i.R1'
  ${If} $R1 = 0
    StrCpy $R2 $ServiceDir
  ${EndIf}
  ${If} $R0 != $R2
    StrCpy $Moving 1
  ${EndIf}
FunctionEnd

Section "Brisvane"
  InitPluginsDir
  ; What is there before anything changes; a service that cannot be opened
  ; ends the setup here, so that an unattended setup never meets a box.
  Call ReadServiceState
  CreateDirectory "$INSTDIR"
  Call SecureInstallFolder
  Call IsMoving

  ; An upgrade: the service holds its program open until its process ends.
  ${If} $ServiceState != 0
    Call OpenBrisvaneService
    Call StopBrisvaneService
    Call CloseBrisvaneService
    ${If} $R0 != 1
      StrCpy $Problem "$(DidNotStop)"
      Call FailSetup
    ${EndIf}
  ${EndIf}

  ; A program still open (update.exe, say) cannot be replaced. The user may
  ; close it and try again; under /S the setup fails with nothing changed.
  StrCpy $ProgramDir $INSTDIR
  ${Do}
    StrCpy $Problem ""
    !insertmacro ForEachProgram CheckReplaceable
    !insertmacro CheckReplaceable "uninstall.exe" ""
    ${If} $Problem == ""
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(InUseRetry)" /SD IDCANCEL IDRETRY retry_replaceable
    ${Break}
    retry_replaceable:
  ${Loop}
  ${If} $Problem != ""
    StrCpy $Problem "$(InUse)"
    Call FailSetup
  ${EndIf}

  ; Replaced together or not at all: the old programs are kept until every
  ; new one is in place. "try" skips a file that cannot be written, with the
  ; error flag set, where "on" would ask, and under /S skip it silently.
  SetOutPath "$INSTDIR"
  !insertmacro ForEachProgram KeepProgram
  !insertmacro KeepProgram "uninstall.exe" ""
  SetOverwrite try
  ClearErrors
  !insertmacro ForEachProgram ExtractProgram
  WriteUninstaller "$INSTDIR\uninstall.exe"
  SetOverwrite on
  ${If} ${Errors}
    StrCpy $Problem "$(NotReplaced)"
    Call FailSetup
  ${EndIf}

  ; Moving to another folder: the settings and the history come along, and
  ; stay in the old folder as an uninstall leaves them.
  ${If} $Moving = 1
  ${AndIfNot} ${FileExists} "$INSTDIR\jdbak.ini"
    ${If} ${FileExists} "$ServiceDir\jdbak.ini"
      CopyFiles /SILENT "$ServiceDir\jdbak.ini" "$INSTDIR"
    ${EndIf}
    ${If} ${FileExists} "$ServiceDir\Log\*.*"
      CopyFiles /SILENT "$ServiceDir\Log" "$INSTDIR"
    ${EndIf}
  ${EndIf}
  ; jdbak.ini and Log are the user's: a sample only where none is there.
  ${IfNot} ${FileExists} "$INSTDIR\jdbak.ini"
    File "/oname=jdbak.ini" "${SAMPLE_INI}"
  ${EndIf}

  ; A fresh install registers the service the program's own way. An upgrade
  ; keeps the registration (and whatever an administrator changed in it),
  ; pointing it at this folder's program, which /install would refuse to do.
  ${If} $ServiceState = 0
    ExecWait '"$INSTDIR\Brisvane.exe" /install /silent' $0
    ${If} $0 != 0
      StrCpy $Problem "$(NotRegistered)"
      Call FailSetup
    ${EndIf}
    Call OpenBrisvaneService
  ${Else}
    Call OpenBrisvaneService
    StrCpy $0 '"$INSTDIR\Brisvane.exe"'
    System::Call 'advapi32::ChangeServiceConfigW(p R9, i ${SERVICE_NO_CHANGE}, i ${SERVICE_NO_CHANGE}, i ${SERVICE_NO_CHANGE}, w r0, p 0, p 0, p 0, p 0, p 0, p 0) i.R3 ?e'
    Pop $R2
    ${If} $R3 = 0
      Call CloseBrisvaneService
      StrCpy $Problem "$(NotPointed)"
      Call FailSetup
    ${EndIf}
  ${EndIf}

  !insertmacro RegisterEventSource "${SERVICE}"
  !insertmacro RegisterEventSource "Brisvane.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Brisvane"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "https://nobrel.example/"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\update.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  SetShellVarContext all
  CreateDirectory "${SHORTCUT_FOLDER}"
  !insertmacro DeleteShortcuts
  CreateShortcut "${SETTINGS_SHORTCUT}" "$INSTDIR\settings.exe"

  Call StartBrisvaneService
  Call CloseBrisvaneService

  ; The old folder keeps only what an uninstall keeps: its programs would
  ; otherwise remove or rewire the service that now runs from here.
  ${If} $Moving = 1
    StrCpy $ProgramDir $ServiceDir
    !insertmacro ForEachProgram DeleteProgram
    !insertmacro DeleteProgram "uninstall.exe" ""
    RMDir "$ServiceDir"
  ${EndIf}

  ${If} $R7 != ${SERVICE_RUNNING}
    MessageBox MB_ICONEXCLAMATION "$(DidNotStart)" /SD IDOK
    SetErrorLevel 2
  ${EndIf}
SectionEnd

; Ends a failed uninstall with everything still in place, to be tried again.
Function un.FailUninstall
  DetailPrint "$Problem"
  MessageBox MB_ICONSTOP "$Problem$\r$\n$(NotRemoved)" /SD IDOK
  SetErrorLevel 2
  Quit
FunctionEnd

Section "Uninstall"
  Call un.OpenBrisvaneService
  StrCpy $0 $R9
  StrCpy $R0 1
  ${If} $R9 != 0
    Call un.StopBrisvaneService
  ${EndIf}
  Call un.CloseBrisvaneService
  ${If} $R0 != 1
    StrCpy $Problem "$(DidNotStop)"
    Call un.FailUninstall
  ${EndIf}
  ${If} $0 != 0
    ExecWait '"$INSTDIR\Brisvane.exe" /uninstall /silent' $1
    ${If} $1 != 0
      StrCpy $Problem "$(NotUnregistered)"
      Call un.FailUninstall
    ${EndIf}
  ${EndIf}
  StrCpy $ProgramDir $INSTDIR
  !insertmacro ForEachProgram DeleteProgram
  Delete "$INSTDIR\uninstall.exe"
  SetShellVarContext all
  !insertmacro DeleteShortcuts
  RMDir "${SHORTCUT_FOLDER}"
  ; jdbak.ini and Log stay: they are the user's settings and history. The
  ; folder goes only when nothing else is in it.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "${EVENT_SOURCES}\${SERVICE}"
  DeleteRegKey HKLM "${EVENT_SOURCES}\Brisvane.exe"
SectionEnd
