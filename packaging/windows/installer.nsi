; The installer of KVO Tessarel for 64-bit Windows, in French.
; makensis -DVERSION="0.8 Beta" -DVERSION_NUMBERS=0.8.0.4 -DSTAGE=<folder> -DOUTFILE=<Setup.exe> installer.nsi
; (tools/windows-release.sh gives these.) STAGE holds what is installed:
; KVO_Tessarel.exe, the documents and assets/.
;
; Besides NSIS's own /S (silent) and /D=<folder>, it takes the switches that
; the program's update installation passes: /SILENT (no questions),
; /SUPPRESSMSGBOXES (no message boxes: their default answers), /NORESTART (it
; never restarts Windows anyway), /CLOSEAPPLICATIONS (close a running KVO
; Tessarel without asking) and /relaunch=1 (start the installed program at the
; end). The uninstaller keeps the user's settings (%APPDATA%\KVO Tessarel) and
; never touches a backup.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true
RequestExecutionLevel admin

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include x64.nsh

!ifndef VERSION
  !error "VERSION is required (-DVERSION=...)"
!endif
!ifndef VERSION_NUMBERS
  !error "VERSION_NUMBERS is required (-DVERSION_NUMBERS=a.b.c.d)"
!endif
!ifndef STAGE
  !error "STAGE is required (-DSTAGE=<folder>)"
!endif
!ifndef OUTFILE
  !error "OUTFILE is required (-DOUTFILE=<file>)"
!endif

!define APP_NAME "KVO Tessarel"
!define APP_EXE "KVO_Tessarel.exe"
; The command line for scheduled backups, a console program beside the window's.
!define CLI_EXE "tessarel.exe"
!define PUBLISHER "Morvane Labs"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KVO Tessarel"
!define UNINSTALLER "Desinstaller_KVO_Tessarel.exe"

Name "${APP_NAME}"
Caption "Installation de ${APP_NAME} ${VERSION}"
UninstallCaption "Désinstallation de ${APP_NAME}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${APP_NAME}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${APP_NAME} ${VERSION}"

VIProductVersion "${VERSION_NUMBERS}"
VIFileVersion "${VERSION_NUMBERS}"
VIAddVersionKey /LANG=1036 "ProductName" "${APP_NAME}"
VIAddVersionKey /LANG=1036 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1036 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1036 "FileDescription" "Installation de ${APP_NAME}"
VIAddVersionKey /LANG=1036 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1036 "LegalCopyright" "© 2026 Morvane Ombrelle / Morvane Labs"

!define MUI_ICON "${STAGE}\assets\tessarel.ico"
!define MUI_UNICON "${STAGE}\assets\tessarel.ico"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Lancer ${APP_NAME}"
!define MUI_FINISHPAGE_RUN_FUNCTION LaunchProgram

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${STAGE}\CONDITIONS_UTILISATION.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "French"

Var CloseWithoutAsking
Var Relaunch

; ---------------------------------------------------------------------------
; Closing a running KVO Tessarel. Closing its main window ends it at once (a
; copy in progress stays in its temporary file; the target is untouched), so a
; polite close is tried first, then, if it still runs after ten seconds, it is
; ended.

!macro RUNNING_COUNT un
Function ${un}RunningCount  ; pushes 1 when a KVO_Tessarel.exe runs, else 0
  ; The process list of the system (TH32CS_SNAPPROCESS); in each
  ; PROCESSENTRY32W (568 bytes), the file name begins at byte 44.
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  StrCpy $4 0
  System::Call 'kernel32::CreateToolhelp32Snapshot(i 2, i 0) p .r0'
  ${If} $0 P<> -1
    System::Alloc 568
    Pop $1
    System::Call '*$1(i 568)'
    System::Call 'kernel32::Process32FirstW(p r0, p r1) i .r2'
    ${DoWhile} $2 <> 0
      IntPtrOp $3 $1 + 44
      System::Call '*$3(&w260 .r3)'
      ${If} $3 == "${APP_EXE}"
        StrCpy $4 1
        ${Break}
      ${EndIf}
      System::Call 'kernel32::Process32NextW(p r0, p r1) i .r2'
    ${Loop}
    System::Free $1
    System::Call 'kernel32::CloseHandle(p r0)'
  ${EndIf}
  StrCpy $0 $4
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

Function ${un}CloseProgram
  Call ${un}RunningCount
  Pop $0
  ${If} $0 == 0
    Return
  ${EndIf}
  ${If} $CloseWithoutAsking != 1
  ${AndIfNot} ${Silent}
    MessageBox MB_OKCANCEL|MB_ICONEXCLAMATION "${APP_NAME} est ouvert. Il va être fermé pour continuer.$\n$\nSi une sauvegarde est en cours, attendez sa fin puis cliquez sur OK." /SD IDOK IDOK close
    Abort
  ${EndIf}
  close:
  DetailPrint "Fermeture de ${APP_NAME}…"
  nsExec::Exec '"$SYSDIR\taskkill.exe" /IM ${APP_EXE}'
  Pop $0
  StrCpy $5 0
  wait:
    Call ${un}RunningCount
    Pop $0
    ${If} $0 == 0
      Return
    ${EndIf}
    IntOp $5 $5 + 1
    ${If} $5 > 20
      nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM ${APP_EXE}'
      Pop $0
      Sleep 1000
      Return
    ${EndIf}
    Sleep 500
    Goto wait
FunctionEnd
!macroend
!insertmacro RUNNING_COUNT ""
!insertmacro RUNNING_COUNT "un."

Function LaunchProgram
  ; From the installation folder, as the Start-menu shortcut does.
  SetOutPath "$INSTDIR"
  Exec '"$INSTDIR\${APP_EXE}"'
FunctionEnd

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_OK|MB_ICONSTOP "${APP_NAME} nécessite une version 64 bits de Windows." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/SILENT" $R1
  ${IfNot} ${Errors}
    SetSilent silent
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/VERYSILENT" $R1
  ${IfNot} ${Errors}
    SetSilent silent
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/CLOSEAPPLICATIONS" $R1
  ${IfNot} ${Errors}
    StrCpy $CloseWithoutAsking 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/relaunch=" $R1
  ${IfNot} ${Errors}
  ${AndIf} $R1 == 1
    StrCpy $Relaunch 1
  ${EndIf}
  ; /SUPPRESSMSGBOXES and /NORESTART ask for nothing more: in silent mode
  ; every box takes its default answer, and nothing here restarts Windows.
FunctionEnd

Section "KVO Tessarel" SecProgram
  SectionIn RO
  SetShellVarContext all
  Call CloseProgram

  SetOutPath "$INSTDIR"
  File "${STAGE}\${APP_EXE}"
  File "${STAGE}\${CLI_EXE}"
  File "${STAGE}\Guide_Utilisateur_KVO_Tessarel.pdf"
  File "${STAGE}\CONDITIONS_UTILISATION.txt"
  File "${STAGE}\services_en_ligne.json"
  SetOutPath "$INSTDIR\assets"
  File "${STAGE}\assets\*.png"
  File "${STAGE}\assets\*.ico"
  SetOutPath "$INSTDIR\translations"
  File "${STAGE}\translations\qtbase_fr.qm"
  SetOutPath "$INSTDIR"

  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  CreateShortcut "$SMPROGRAMS\${APP_NAME}.lnk" "$INSTDIR\${APP_EXE}" "" "$INSTDIR\${APP_EXE}" 0 SW_SHOWNORMAL "" "Sauvegarder des dossiers avec ${APP_NAME}"

  ; Add/Remove Programs.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${APP_EXE},0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  ${If} $Relaunch == 1
    Call LaunchProgram
  ${EndIf}
SectionEnd

; ---------------------------------------------------------------------------
; Uninstallation: exactly the files installed above. The settings live in
; %APPDATA%\KVO Tessarel and stay; settings files of earlier versions beside
; the program stay too, and with them the folder.

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  StrCpy $CloseWithoutAsking 0
  Call un.CloseProgram

  Delete "$SMPROGRAMS\${APP_NAME}.lnk"
  Delete "$INSTDIR\${APP_EXE}"
  Delete "$INSTDIR\${CLI_EXE}"
  Delete "$INSTDIR\Guide_Utilisateur_KVO_Tessarel.pdf"
  Delete "$INSTDIR\CONDITIONS_UTILISATION.txt"
  Delete "$INSTDIR\services_en_ligne.json"
  Delete "$INSTDIR\assets\*.png"
  Delete "$INSTDIR\assets\*.ico"
  RMDir "$INSTDIR\assets"
  Delete "$INSTDIR\translations\qtbase_fr.qm"
  RMDir "$INSTDIR\translations"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
