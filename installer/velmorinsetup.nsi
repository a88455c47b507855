; Velmorin installer: the service (velmosvc) and the tray program (velmorinw)
; in the 64-bit Program Files folder, the service registered, the log-on task,
; a Start menu entry and an uninstaller. "/S" installs and uninstalls silently.
;
; Defines (makensis -DNAME=VALUE):
;   VERSION        product version, four dotted numbers (the programs' own)
;   PUBLISHER      maker's name for the Programs list
;   PROGRAMS_DIR   folder holding velmosvc.exe and velmorinw.exe to pack
;   OUTFILE        the installer to write
;   SIGN_CERT, SIGN_KEY  optional: sign the installer and its uninstaller
;   FILE_WAIT_SECONDS    optional: how long to wait for stopped programs to
;                        let go of their files (default 30)
;   TEST_ACCOUNT_TYPE    tests only: the account type to act on instead of
;                        the caller's (Wine always reports an administrator)
;
; Every message also goes to the debugger output as "velmorinsetup: ...", so
; that a silent run can be followed; failures end with a non-zero exit code.

Unicode true
Target amd64-unicode
ManifestSupportedOS all
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include LogicLib.nsh

!define /ifndef FILE_WAIT_SECONDS 30
!define /math FILE_WAIT_POLLS ${FILE_WAIT_SECONDS} * 4
!define PRODUCT "Velmorin"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define SERVICE_NAME "velmosvc"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
; Exit codes beside 0 (all Win32 error numbers, so that callers can look them up).
!define ERROR_ALREADY_EXISTS 183
!define ERROR_BUSY 170
!define ERROR_INSTALL_FAILURE 1603
!define ERROR_ELEVATION_REQUIRED 740
!define ERROR_SERVICE_EXISTS 1073
!define ERROR_SERVICE_DOES_NOT_EXIST 1060
!define ERROR_BAD_PATHNAME 161

Name "${PRODUCT} ${VERSION}"
Caption "${PRODUCT} ${VERSION} Setup"
UninstallCaption "${PRODUCT} ${VERSION} Uninstall"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!ifdef SIGN_CERT
  !finalize 'sh "${__FILEDIR__}/sign-file.sh" "${SIGN_CERT}" "${SIGN_KEY}" "%1"'
  !uninstfinalize 'sh "${__FILEDIR__}/sign-file.sh" "${SIGN_CERT}" "${SIGN_KEY}" "%1"'
!endif

Page directory SkipDirectoryOnUpgrade "" RefuseSwitchInFolder
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var PreviousVersion   ; DisplayVersion of the installed product, empty when none
Var ServiceWasRunning ; 1 when the service ran before this run stopped it
Var ExitCode

; ---------------------------------------------------------------------------
; Shared by the installer and the uninstaller (the uninstaller's functions
; carry the "un." prefix, so each macro makes both).

!macro Say TEXT
  StrCpy $R8 "${TEXT}"
  DetailPrint $R8
  StrCpy $R8 "velmorinsetup: $R8"
  System::Call 'kernel32::OutputDebugStringW(w R8)'
!macroend

; Ends the run with a message and an exit code.
!macro Stop CODE TEXT
  !insertmacro Say "${TEXT}"
  MessageBox MB_OK|MB_ICONSTOP "${TEXT}" /SD IDOK
  SetErrorLevel ${CODE}
  Quit
!macroend

; The same for a run that failed: an update that the tray program started is
; then not announced as done at the tray's next start.
!macro Fail CODE TEXT
  ReadRegDWORD $R7 HKCU "Software\${PRODUCT}" "UpdateFinished"
  ${If} $R7 = 1
    WriteRegDWORD HKCU "Software\${PRODUCT}" "UpdateFinished" 0
  ${EndIf}
  !insertmacro Stop ${CODE} "${TEXT}"
!macroend

; Runs a command line without a console window, waits for it and leaves its
; exit code (or "error" when it could not be started) in $ExitCode.
!macro Run COMMAND
  StrCpy $R9 '${COMMAND}'
  !insertmacro Say "Running $R9"
  nsExec::Exec $R9
  Pop $ExitCode
!macroend

; Sets $3 to 1 when FILE exists and cannot be opened for writing (a running
; program holds its file).
!macro TestHeld FILE
  ${If} ${FileExists} "${FILE}"
    ClearErrors
    FileOpen $0 "${FILE}" a
    ${If} ${Errors}
      StrCpy $3 1
    ${Else}
      FileClose $0
    ${EndIf}
  ${EndIf}
!macroend

!macro DefineShared PREFIX
  ; Only an administrator may change services and the Program Files folder.
  Function ${PREFIX}RequireAdministrator
    !ifdef TEST_ACCOUNT_TYPE
      StrCpy $0 "${TEST_ACCOUNT_TYPE}"
    !else
      UserInfo::GetAccountType
      Pop $0
    !endif
    ${If} $0 != "Admin"
      !insertmacro Fail ${ERROR_ELEVATION_REQUIRED} "${PRODUCT} setup needs administrator rights. Run it again as an administrator; nothing was changed."
    ${EndIf}
  FunctionEnd

  ; One setup or uninstall at a time: a second run would race the first one
  ; over the same files and the same service.
  Function ${PREFIX}RequireSingleRun
    System::Call 'kernel32::CreateMutexW(p 0, i 0, w "Local\VelmorinSetup") p .r0 ?e'
    Pop $1
    ${If} $1 = ${ERROR_ALREADY_EXISTS}
      ; The running one decides whether an update is announced.
      !insertmacro Stop ${ERROR_ALREADY_EXISTS} "Another ${PRODUCT} setup is running. Wait for it to finish; nothing was changed."
    ${EndIf}
  FunctionEnd

  ; Sets $ServiceWasRunning from the Service Control Manager.
  Function ${PREFIX}RecordServiceState
    StrCpy $ServiceWasRunning 0
    System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i 1) p .r0' ; SC_MANAGER_CONNECT
    ${If} $0 P<> 0
      System::Call 'advapi32::OpenServiceW(p r0, w "${SERVICE_NAME}", i 4) p .r1' ; SERVICE_QUERY_STATUS
      ${If} $1 P<> 0
        System::Call '*(i, i, i, i, i, i, i) p .r2'
        System::Call 'advapi32::QueryServiceStatus(p r1, p r2) i .r3'
        ${If} $3 <> 0
          System::Call '*$2(i, i .r4)'
          ; START_PENDING (2), RUNNING (4), CONTINUE_PENDING (5), PAUSED (7)...
          ; everything but STOPPED (1) and STOP_PENDING (3) counts as running.
          ${If} $4 <> 1
          ${AndIf} $4 <> 3
            StrCpy $ServiceWasRunning 1
          ${EndIf}
        ${EndIf}
        System::Free $2
        System::Call 'advapi32::CloseServiceHandle(p r1)'
      ${EndIf}
      System::Call 'advapi32::CloseServiceHandle(p r0)'
    ${EndIf}
  FunctionEnd

  ; Waits until no process holds the installed programs (the stopped service
  ; and the closed tray take a moment to end). Error flag set when they are
  ; still held after FILE_WAIT_SECONDS.
  Function ${PREFIX}WaitForProgramsToEnd
    StrCpy $2 0
    ${Do}
      StrCpy $3 0
      !insertmacro TestHeld "$INSTDIR\velmosvc.exe"
      !insertmacro TestHeld "$INSTDIR\velmorinw.exe"
      ${If} $3 = 0
        ClearErrors
        Return
      ${EndIf}
      IntOp $2 $2 + 1
      ${If} $2 > ${FILE_WAIT_POLLS}
        SetErrors
        Return
      ${EndIf}
      Sleep 250
    ${Loop}
  FunctionEnd

  ; Starts the service again after this run stopped it.
  Function ${PREFIX}RestartService
    ${If} $ServiceWasRunning = 1
      !insertmacro Run '"$INSTDIR\velmorinw.exe" -start'
      ${If} $ExitCode != 0
        !insertmacro Say "The ${PRODUCT} service did not start again (velmorinw -start: $ExitCode)."
      ${EndIf}
    ${EndIf}
  FunctionEnd
!macroend
!insertmacro DefineShared ""
!insertmacro DefineShared "un."

; ---------------------------------------------------------------------------
; Installer

Function .onInit
  SetRegView 64
  Call RequireAdministrator
  Call RequireSingleRun
  ReadRegStr $PreviousVersion HKLM "${UNINSTALL_KEY}" "DisplayVersion"
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
    StrCpy $INSTDIR $0
  ${EndIf}
FunctionEnd

; An upgrade goes where the installed version is: the registered service
; runs the program in that folder.
Function SkipDirectoryOnUpgrade
  ${If} $PreviousVersion != ""
    Abort
  ${EndIf}
FunctionEnd

; velmorinw looks for its switches anywhere in its command line, its own
; path included: in a folder whose name holds one ("C:\tools-start\...")
; every start of it would act on that switch. FindSwitchInFolder sets $R4 to
; the first switch that $INSTDIR contains, or to "" (letter case is ignored,
; so more is refused, not less).
!macro TestSwitchInFolder SWITCH
  ${If} $R4 == ""
    StrLen $R3 "${SWITCH}"
    StrCpy $R2 0
    ${Do}
      StrCpy $R1 $INSTDIR $R3 $R2
      ${IfThen} $R1 == "" ${|} ${ExitDo} ${|}
      ${If} $R1 == "${SWITCH}"
        StrCpy $R4 "${SWITCH}"
        ${ExitDo}
      ${EndIf}
      IntOp $R2 $R2 + 1
    ${Loop}
  ${EndIf}
!macroend

Function FindSwitchInFolder
  StrCpy $R4 ""
  !insertmacro TestSwitchInFolder "-install"
  !insertmacro TestSwitchInFolder "-uninstall"
  !insertmacro TestSwitchInFolder "-updateprep"
  !insertmacro TestSwitchInFolder "-terminate"
  !insertmacro TestSwitchInFolder "-stop"
  !insertmacro TestSwitchInFolder "-start"
  !insertmacro TestSwitchInFolder "-tray"
FunctionEnd

!define SWITCH_IN_FOLDER "The folder $INSTDIR contains $\"$R4$\", which ${PRODUCT}'s tray program would take for a command-line switch. Choose another folder; nothing was changed."

Function RefuseSwitchInFolder
  Call FindSwitchInFolder
  ${If} $R4 != ""
    MessageBox MB_OK|MB_ICONEXCLAMATION "${SWITCH_IN_FOLDER}"
    Abort
  ${EndIf}
FunctionEnd

; MoveAside, PutNew, PutBack: the steps of ReplacePrograms on one program.
; $R0 = 1 once any step failed (the error flag alone would be cleared by each
; test); MOVED = 1 once this run moved the installed program aside, so that
; only what this run moved is put back.
!macro MoveAside NAME MOVED
  StrCpy ${MOVED} 0
  Delete "$INSTDIR\${NAME}.old"
  ClearErrors
  ${If} ${FileExists} "$INSTDIR\${NAME}"
    Rename "$INSTDIR\${NAME}" "$INSTDIR\${NAME}.old"
    ${If} ${Errors}
      StrCpy $R0 1
    ${Else}
      StrCpy ${MOVED} 1
    ${EndIf}
  ${EndIf}
!macroend

!macro PutNew NAME
  ClearErrors
  Rename "$INSTDIR\${NAME}.new" "$INSTDIR\${NAME}"
  ${IfThen} ${Errors} ${|} StrCpy $R0 1 ${|}
!macroend

!macro PutBack NAME MOVED
  Delete "$INSTDIR\${NAME}.new"
  ${If} ${MOVED} = 1
    Delete "$INSTDIR\${NAME}"
    Rename "$INSTDIR\${NAME}.old" "$INSTDIR\${NAME}"
  ${EndIf}
!macroend

; Puts the new programs in place all together or not at all: each is
; unpacked beside the old one, then the old ones are moved aside and the new
; ones renamed into place; a failure on the way puts the old ones back.
; Error flag set on failure.
Function ReplacePrograms
  StrCpy $R0 0
  StrCpy $R1 0
  StrCpy $R2 0
  ClearErrors
  File "/oname=velmosvc.exe.new" "${PROGRAMS_DIR}/velmosvc.exe"
  File "/oname=velmorinw.exe.new" "${PROGRAMS_DIR}/velmorinw.exe"
  ${IfThen} ${Errors} ${|} StrCpy $R0 1 ${|}
  ${If} $R0 = 0
    !insertmacro MoveAside velmosvc.exe $R1
    !insertmacro MoveAside velmorinw.exe $R2
  ${EndIf}
  ${If} $R0 = 0
    !insertmacro PutNew velmosvc.exe
    !insertmacro PutNew velmorinw.exe
  ${EndIf}
  ${If} $R0 = 1
    !insertmacro PutBack velmosvc.exe $R1
    !insertmacro PutBack velmorinw.exe $R2
    SetErrors
    Return
  ${EndIf}
  Delete "$INSTDIR\velmosvc.exe.old"
  Delete "$INSTDIR\velmorinw.exe.old"
  ClearErrors
FunctionEnd

Section "Velmorin"
  Call FindSwitchInFolder
  ${If} $R4 != ""
    !insertmacro Fail ${ERROR_BAD_PATHNAME} "${SWITCH_IN_FOLDER}"
  ${EndIf}
  SetOutPath "$INSTDIR"
  Call RecordServiceState
  ${If} $PreviousVersion != ""
  ${OrIf} ${FileExists} "$INSTDIR\velmorinw.exe"
    !insertmacro Say "Replacing ${PRODUCT} $PreviousVersion in $INSTDIR with ${VERSION}."
    ; The installed tray program stops the service and closes a running tray
    ; (and with it any open settings dialog) so that the files are free.
    !insertmacro Run '"$INSTDIR\velmorinw.exe" -updateprep'
    Call WaitForProgramsToEnd
    ${If} ${Errors}
      Call RestartService
      !insertmacro Fail ${ERROR_BUSY} "${PRODUCT} is still running and its files cannot be replaced. Close it and run setup again; ${PRODUCT} $PreviousVersion is left as it was."
    ${EndIf}
  ${Else}
    !insertmacro Say "Installing ${PRODUCT} ${VERSION} in $INSTDIR."
  ${EndIf}

  Call ReplacePrograms
  ${If} ${Errors}
    Call RestartService
    RMDir "$INSTDIR" ; only when nothing was there before
    !insertmacro Fail ${ERROR_INSTALL_FAILURE} "The ${PRODUCT} programs could not be written to $INSTDIR; nothing was changed."
  ${EndIf}

  !insertmacro Run '"$INSTDIR\velmosvc.exe" -install'
  ${If} $ExitCode = ${ERROR_SERVICE_EXISTS}
    !insertmacro Say "The ${PRODUCT} service is registered already."
  ${ElseIf} $ExitCode != 0
    StrCpy $R6 $ExitCode
    ${If} $PreviousVersion == ""
      Delete "$INSTDIR\velmosvc.exe"
      Delete "$INSTDIR\velmorinw.exe"
      RMDir "$INSTDIR"
    ${Else}
      ; An upgrade stopped the service: it runs again if it ran before.
      Call RestartService
    ${EndIf}
    !insertmacro Fail ${ERROR_INSTALL_FAILURE} "The ${PRODUCT} service could not be registered (velmosvc -install: $R6)."
  ${EndIf}

  !insertmacro Run '"$INSTDIR\velmorinw.exe" -install'
  ${If} $ExitCode != 0
    ; Wine's ntdll exports its version; Windows' does not.
    System::Call 'kernel32::GetModuleHandleW(w "ntdll.dll") p .r0'
    System::Call 'kernel32::GetProcAddress(p r0, m "wine_get_version") p .r1'
    ${If} $1 P= 0
      !insertmacro Say "The log-on task could not be registered (velmorinw -install: $ExitCode); start ${PRODUCT} from the Start menu."
    ${Else}
      !insertmacro Say "The log-on task could not be registered (velmorinw -install: $ExitCode): Wine's Task Scheduler has no log-on trigger. Start ${PRODUCT} from the Start menu."
    ${EndIf}
  ${EndIf}

  SetShellVarContext all
  CreateShortcut "${SHORTCUT}" "$INSTDIR\velmorinw.exe"

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\velmorinw.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  Call RestartService
  !insertmacro Say "${PRODUCT} ${VERSION} is installed."
SectionEnd

; ---------------------------------------------------------------------------
; Uninstaller

Function un.onInit
  SetRegView 64
  Call un.RequireAdministrator
  Call un.RequireSingleRun
FunctionEnd

Section "Uninstall"
  Call un.RecordServiceState
  ; Stop the service and close the tray first: the tray could otherwise write
  ; its settings again after they are removed.
  !insertmacro Run '"$INSTDIR\velmorinw.exe" -terminate'
  !insertmacro Run '"$INSTDIR\velmorinw.exe" -uninstall'
  ${If} $ExitCode != 0
    ; Restarting the service runs another program: keep this one's code.
    StrCpy $R6 $ExitCode
    Call un.RestartService
    !insertmacro Fail ${ERROR_INSTALL_FAILURE} "The log-on task could not be removed (velmorinw -uninstall: $R6); ${PRODUCT} is left installed."
  ${EndIf}
  !insertmacro Run '"$INSTDIR\velmosvc.exe" -remove'
  ${If} $ExitCode = ${ERROR_SERVICE_DOES_NOT_EXIST}
    !insertmacro Say "The ${PRODUCT} service was not registered."
  ${ElseIf} $ExitCode != 0
    !insertmacro Fail ${ERROR_INSTALL_FAILURE} "The ${PRODUCT} service could not be removed (velmosvc -remove: $ExitCode); run the uninstaller again."
  ${EndIf}

  Call un.WaitForProgramsToEnd
  Delete /REBOOTOK "$INSTDIR\velmosvc.exe"
  Delete /REBOOTOK "$INSTDIR\velmorinw.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  SetShellVarContext all
  Delete "${SHORTCUT}"
  ; The service's log folder (ProgramData). The service makes it with an
  ; access list of its own; a link in its place was put there by somebody
  ; else, and an elevated delete must not follow it.
  System::Call 'kernel32::GetFileAttributesW(w "$APPDATA\${PRODUCT}") i .r0'
  ${If} $0 <> -1
    IntOp $0 $0 & 0x400 ; FILE_ATTRIBUTE_REPARSE_POINT
    ${If} $0 = 0
      Delete /REBOOTOK "$APPDATA\${PRODUCT}\velmosvc.log"
      Delete /REBOOTOK "$APPDATA\${PRODUCT}\velmosvc.1.log"
      RMDir /REBOOTOK "$APPDATA\${PRODUCT}"
    ${EndIf}
  ${EndIf}
  ; The last installer the tray program downloaded for this user.
  SetShellVarContext current
  ; The folder is the user's: when it is a link (reparse point) somebody else
  ; chose where it leads, and an elevated delete must not follow it.
  System::Call 'kernel32::GetFileAttributesW(w "$TEMP\${PRODUCT}") i .r0'
  ${If} $0 <> -1
    IntOp $0 $0 & 0x400 ; FILE_ATTRIBUTE_REPARSE_POINT
  ${EndIf}
  ${If} $0 = 0
    Delete "$TEMP\${PRODUCT}\velmorinsetup.exe"
    RMDir "$TEMP\${PRODUCT}"
  ${EndIf}
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  !insertmacro Say "${PRODUCT} is removed."
SectionEnd
