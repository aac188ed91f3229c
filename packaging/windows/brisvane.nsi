; The Windows setup program. Built by CMake with makensis, which passes:
;   VERSION      the product version, as the start line shows it
;   VI_VERSION   the same, padded to four numbers for the file's version block
;   BRISVANE_EXE, UPDATE_EXE, SAMPLE_INI   the files to pack
;   OUTFILE      the setup program to write
; A 64-bit installer: these programs are 64-bit, and a 32-bit installer under
; a Wine without 32-bit support exits without a word.
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestSupportedOS all
RequestExecutionLevel admin

!include MUI2.nsh
!include LogicLib.nsh

!define SERVICE "ZelmDataBackup"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Brisvane"

Name "Brisvane ${VERSION}"
BrandingText "Brisvane ${VERSION}"
OutFile "${OUTFILE}"
; Under Program Files only administrators can change jdbak.ini, which tells a
; LocalSystem service what to read and where to write.
InstallDir "$PROGRAMFILES64\Brisvane"
; An upgrade goes where the installed version is, unless /D= says otherwise.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"

VIProductVersion "${VI_VERSION}"
VIFileVersion "${VI_VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "Brisvane"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "Brisvane ${VERSION} setup"
VIAddVersionKey /LANG=1033 "CompanyName" "Nobrel"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Nobrel"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

; The service manager is asked directly: sc.exe and net.exe return before a
; service has stopped or started, and their output differs between versions.
!define SC_MANAGER_CONNECT 0x0001
!define SERVICE_ACCESS 0x00F01FF ; SERVICE_ALL_ACCESS
!define SERVICE_NO_CHANGE 0xFFFFFFFF
!define SERVICE_STOPPED 1
!define SERVICE_RUNNING 4

; Both the installer and the uninstaller need these, and NSIS wants the
; uninstaller's own functions named un.*.
!macro ServiceFunctions UN
  ; Opens the service: $R8 the manager, $R9 the service ("0" when missing).
  Function ${UN}OpenBrisvaneService
    System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i ${SC_MANAGER_CONNECT}) p.R8'
    StrCpy $R9 0
    ${If} $R8 != 0
      System::Call 'advapi32::OpenServiceW(p R8, w "${SERVICE}", i ${SERVICE_ACCESS}) p.R9'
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

  ; Waits up to $R6 tenths of a second for state $R5; leaves the state in $R7.
  Function ${UN}WaitForState
    System::Call '*(i, i, i, i, i, i, i) p.R4'
    ${Do}
      System::Call 'advapi32::QueryServiceStatus(p R9, p R4) i.R3'
      ${If} $R3 = 0
        StrCpy $R7 0
        ${Break}
      ${EndIf}
      System::Call '*$R4(i, i .R7)'
      ${If} $R7 = $R5
      ${OrIf} $R6 <= 0
        ${Break}
      ${EndIf}
      Sleep 100
      IntOp $R6 $R6 - 1
    ${Loop}
    System::Free $R4
  FunctionEnd

  ; Stops the service if it is registered and not stopped. A backup under way
  ; ends with the process, as on any stop; copies are replaced whole or not.
  Function ${UN}StopBrisvaneService
    Call ${UN}OpenBrisvaneService
    ${If} $R9 != 0
      System::Call '*(i, i, i, i, i, i, i) p.R4'
      System::Call 'advapi32::ControlService(p R9, i 1, p R4) i.R3'
      System::Free $R4
      StrCpy $R5 ${SERVICE_STOPPED}
      StrCpy $R6 600
      Call ${UN}WaitForState
      ${If} $R7 != ${SERVICE_STOPPED}
        DetailPrint "The service ${SERVICE} did not stop (state $R7)."
      ${EndIf}
    ${EndIf}
    Call ${UN}CloseBrisvaneService
  FunctionEnd
!macroend
!insertmacro ServiceFunctions ""
!insertmacro ServiceFunctions "un."

Section "Brisvane"
  SetOutPath "$INSTDIR"
  ; An upgrade: the running service holds Brisvane.exe open.
  Call StopBrisvaneService

  SetOverwrite on
  File "/oname=Brisvane.exe" "${BRISVANE_EXE}"
  File "/oname=update.exe" "${UPDATE_EXE}"
  ; jdbak.ini and Log are the user's: a sample only where none is there.
  ${IfNot} ${FileExists} "$INSTDIR\jdbak.ini"
    File "/oname=jdbak.ini" "${SAMPLE_INI}"
  ${EndIf}
  WriteUninstaller "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Brisvane"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Nobrel"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "https://nobrel.example/"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\update.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  ; A fresh install registers the service the program's own way. An upgrade
  ; keeps the registration (and whatever an administrator changed in it),
  ; pointing it at this folder's program, which /install would refuse to do.
  Call OpenBrisvaneService
  ${If} $R9 == 0
    Call CloseBrisvaneService
    ExecWait '"$INSTDIR\Brisvane.exe" /install /silent' $0
    Call OpenBrisvaneService
  ${Else}
    System::Call 'advapi32::ChangeServiceConfigW(p R9, i ${SERVICE_NO_CHANGE}, i ${SERVICE_NO_CHANGE}, i ${SERVICE_NO_CHANGE}, w "$\"$INSTDIR\Brisvane.exe$\"", p 0, p 0, p 0, p 0, p 0, p 0) i.R3'
    ${If} $R3 = 0
      DetailPrint "The service ${SERVICE} could not be pointed at $INSTDIR\Brisvane.exe."
    ${EndIf}
  ${EndIf}
  ${If} $R9 == 0
    Call CloseBrisvaneService
    MessageBox MB_ICONSTOP "The service ${SERVICE} could not be registered." /SD IDOK
    Abort
  ${EndIf}
  System::Call 'advapi32::StartServiceW(p R9, i 0, p 0) i.R3'
  StrCpy $R5 ${SERVICE_RUNNING}
  StrCpy $R6 300
  Call WaitForState
  Call CloseBrisvaneService
  ${If} $R7 != ${SERVICE_RUNNING}
    MessageBox MB_ICONEXCLAMATION "The service ${SERVICE} did not start (state $R7)." /SD IDOK
  ${EndIf}
SectionEnd

Section "Uninstall"
  Call un.StopBrisvaneService
  Call un.OpenBrisvaneService
  StrCpy $0 $R9
  Call un.CloseBrisvaneService
  ${If} $0 != 0
    ExecWait '"$INSTDIR\Brisvane.exe" /uninstall /silent'
  ${EndIf}
  Delete "$INSTDIR\Brisvane.exe"
  Delete "$INSTDIR\update.exe"
  Delete "$INSTDIR\uninstall.exe"
  ; jdbak.ini and Log stay: they are the user's settings and history. The
  ; folder goes only when nothing else is in it.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
