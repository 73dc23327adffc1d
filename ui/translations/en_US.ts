<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>KorvaSimplePageBar</name>
    <message>
        <source>总计：</source>
        <translation>Total:</translation>
    </message>
    <message>
        <source>1</source>
        <translation>1</translation>
    </message>
</context>
<context>
    <name>KorvaTableWidget</name>
    <message>
        <source>未查询到数据</source>
        <translation>No data found</translation>
    </message>
    <message>
        <source>总计：</source>
        <translation>Total: </translation>
    </message>
</context>
<context>
    <name>KorvaTextBrowser</name>
    <message>
        <source>复制</source>
        <translation>copy</translation>
    </message>
    <message>
        <source>全选</source>
        <translation>Select All</translation>
    </message>
</context>
<context>
    <name>KorvaUIMainWindow</name>
    <message>
        <source>Tavix Razerera</source>
        <translation>Tavix Razerera</translation>
    </message>
    <message>
        <source>语言选择</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>简体中文</source>
        <translation>简体中文</translation>
    </message>
    <message>
        <source>English</source>
        <translation>English</translation>
    </message>
    <message>
        <source>Español</source>
        <translation>Español</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>如果界面异常，可尝试重启恢复。是否立即重启？</source>
        <translation>If the interface is abnormal, you can try restarting to restore it. Restart now?</translation>
    </message>
</context>
<context>
    <name>KorvaMainWindowMenu</name>
    <message>
        <source>终端登记</source>
        <translation>Razerera Registration</translation>
    </message>
    <message>
        <source>日志中心</source>
        <translation>Log Center</translation>
    </message>
    <message>
        <source>诊断工具</source>
        <translation>Diagnostic Tool</translation>
    </message>
    <message>
        <source>收集日志</source>
        <translation>Logs</translation>
    </message>
    <message>
        <source>语言设置</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>免责声明</source>
        <translation>Disclaimer</translation>
    </message>
    <message>
        <source>联系管理员</source>
        <translation>Contact Admin</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>重启</source>
        <translation>Restart</translation>
    </message>
    <message>
        <source>简体中文</source>
        <translation>简体中文</translation>
    </message>
    <message>
        <source>English</source>
        <translation>English</translation>
    </message>
    <message>
        <source>Español</source>
        <translation>Español</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>转换错误</source>
        <translation>Conversion error</translation>
    </message>
    <message>
        <source>超大文件，无法收集</source>
        <translation>The file is too large, cannot be collected.</translation>
    </message>
    <message>
        <source>文件压缩失败，无法收集</source>
        <translation>File compression failed. Cannot be collected.</translation>
    </message>
    <message>
        <source>文件不存在，无法收集</source>
        <translation>The file does not exist, cannot be collected.</translation>
    </message>
    <message>
        <source>文件处理异常，无法收集。请检查磁盘存储空间是否充足。</source>
        <translation>Failed to collect the file because the file is processed abnormally. Please check if the disk storage space is sufficient.</translation>
    </message>
    <message>
        <source>收集日志失败</source>
        <translation>Collect logs failed</translation>
    </message>
</context>
<context>
    <name>DisclaimerWindow</name>
    <message>
        <source>免责声明</source>
        <translation>Disclaimer</translation>
    </message>
    <message>
        <source>Tavix Endpoint免责声明</source>
        <translation>Disclaimer of Tavix Razerera</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;欢迎使用Tavix Endpoint。Tavix Endpoint是Korva开发的企业终端安全管理软件，用于发现、分析和响应终端上的安全威胁。安装和使用本软件前，请仔细阅读以下声明。&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;一、本软件的运行会受到操作系统、硬件环境、网络状况及其他软件等多种因素的影响，使用本软件存在一定风险，用户应自行评估并承担相应风险。&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;二、Korva不保证本软件满足用户的全部需求，也不保证服务不中断，不保证服务的及时性、安全性和准确性。&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;三、因使用或无法使用本软件造成的任何直接或间接损失，Korva不承担责任；用户应自行备份重要数据，并对自己的使用行为负责。&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;四、因不可抗力导致本软件无法正常使用的，Korva不承担责任。不可抗力包括但不限于以下情形：&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;（1）地震、洪水、火灾等自然灾害；&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;（2）战争、动乱、政府行为等社会事件；&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;（3）电力、通信网络或其他基础设施的故障；&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;（4）黑客攻击、计算机病毒等恶意行为；&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;（5）其他不能预见、不能避免且不能克服的客观情况。&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;五、本软件中可能包含指向第三方网站或内容的链接，Korva对这些内容的合法性、准确性和可用性不作任何保证。&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;六、本软件的更新应在所属企业授权的范围内通过正规渠道获取，用户不得私自修改、分发或破解本软件。&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;七、通过Korva及其授权方以外的渠道获得的本软件副本，Korva不保证其完整性和安全性，由此产生的后果由用户自行承担。&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;八、本声明的订立、执行和解释适用Korva所在地的法律；因本声明产生的争议，双方应友好协商解决，协商不成的，提交Korva所在地有管辖权的法院解决。&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;九、Korva有权根据需要修改本声明，修改后的声明自公布之日起生效。&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;Welcome to Tavix Razerera. Tavix Razerera is enterprise endpoint security management software developed by Korva that detects, analyses and responds to security threats on endpoints. Please read the following statement carefully before installing and using this software.&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;1. The operation of this software is affected by many factors such as the operating system, the hardware environment, network conditions and other software. Using this software involves certain risks, which users shall assess and bear themselves.&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;2. Korva does not guarantee that this software meets all of the user&#x27;s needs, nor that the service will be uninterrupted, timely, secure or accurate.&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;3. Korva is not liable for any direct or indirect loss caused by the use of or the inability to use this software; users shall back up important data themselves and are responsible for their own use of the software.&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;4. Korva is not liable when this software cannot be used normally because of force majeure. Force majeure includes but is not limited to the following cases:&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;(1) natural disasters such as earthquakes, floods and fires;&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;(2) social events such as war, unrest and acts of government;&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;(3) failures of power, communication networks or other infrastructure;&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;(4) malicious acts such as hacker attacks and computer viruses;&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;(5) other objective circumstances that cannot be foreseen, avoided or overcome.&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;5. This software may contain links to third-party websites or content; Korva makes no guarantee about the legality, accuracy or availability of such content.&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;6. Updates of this software shall be obtained through official channels within the scope authorised by the user&#x27;s enterprise; users shall not modify, distribute or crack this software without permission.&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;7. For copies of this software obtained through channels other than Korva and its authorised parties, Korva does not guarantee their integrity or security, and users bear the consequences themselves.&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;8. The conclusion, performance and interpretation of this statement are governed by the laws of the place where Korva is located; disputes arising from it shall be settled through friendly negotiation, failing which they shall be submitted to the competent court of the place where Korva is located.&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;9. Korva has the right to modify this statement as needed; the modified statement takes effect from the date of its publication.&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
</context>
<context>
    <name>KorvaMessageBox</name>
    <message>
        <source>文字</source>
        <translation>Text</translation>
    </message>
    <message>
        <source>我知道了</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>确认</source>
        <translation>Confirm</translation>
    </message>
</context>
<context>
    <name>KorvaUIAboutWindow</name>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>CopyRightInfo.</source>
        <translation>Copyright © 2026 Korva. All rights reserved.</translation>
    </message>
</context>
<context>
    <name>KorvaUITray</name>
    <message>
        <source>Tavix Razerera</source>
        <translation>Tavix Razerera</translation>
    </message>
    <message>
        <source>在线状态：离线</source>
        <translation>Status: Offline</translation>
    </message>
    <message>
        <source>在线状态：在线</source>
        <translation>Status: Online</translation>
    </message>
    <message>
        <source>打开主窗口</source>
        <translation>Open main window</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>显示网络悬浮窗</source>
        <translation>Show Network Floating Window</translation>
    </message>
    <message>
        <source>隐藏网络悬浮窗</source>
        <translation>Hide Network Floating Window</translation>
    </message>
    <message>
        <source>复位网络悬浮窗</source>
        <translation>Reset floating window</translation>
    </message>
</context>
<context>
    <name>PrivacyPolicyChange</name>
    <message>
        <source>协议更新提醒</source>
        <translation>Agreement Update Reminder</translation>
    </message>
    <message>
        <source>不同意，退出</source>
        <translation>Disagree</translation>
    </message>
    <message>
        <source>同意，继续使用</source>
        <translation>Agree</translation>
    </message>
    <message>
        <source>我知道了</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>隐私政策</source>
        <translation>Privacy Policy</translation>
    </message>
    <message>
        <source>用户协议</source>
        <translation>User Agreement</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;尊敬的用户，您好&lt;/span&gt;&lt;/p&gt;&lt;p&gt;内容详情请参阅新版&lt;a href=&quot;privacyPolicy&quot;&gt;&lt;span style=&quot; font-size:14px; color:#0067d1;&quot;&gt;隐私政策&lt;/span&gt;&lt;/a&gt;、&lt;a href=&quot;userAgree&quot;&gt;&lt;span style=&quot; font-size:14px; color:#0067d1;&quot;&gt;用户协议&lt;/span&gt;&lt;/a&gt;。&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;Dear user, &lt;/span&gt;&lt;/p&gt;&lt;p&gt;For content details, please refer to the new &lt;a href=&quot;privacyPolicy&quot;&gt;&lt;span style=&quot; font-size:14px; color:#0067d1;&quot;&gt;Privacy Policy&lt;/span&gt;&lt;/a&gt; and &lt;a href=&quot;userAgree&quot;&gt;&lt;span style=&quot; font-size:14px; color:#0067d1;&quot;&gt;User Agreement&lt;/span&gt;&lt;/a&gt;.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;尊敬的用户，您好&lt;/span&gt;&lt;/p&gt;&lt;p&gt;内容详情请参阅新版&lt;a href=&quot;privacyPolicy&quot;&gt;&lt;span style=&quot; font-size:14px; color:#0067d1;&quot;&gt;隐私政策&lt;/span&gt;&lt;/a&gt;。&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;Dear user,&lt;/span&gt;&lt;/p&gt;&lt;p&gt;For content details, please refer to the new &lt;a href=&quot;privacyPolicy&quot;&gt;&lt;span style=&quot; font-size:14px; color:#0067d1;&quot;&gt;Privacy Policy&lt;/span&gt;&lt;/a&gt;.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;尊敬的用户，您好&lt;/span&gt;&lt;/p&gt;&lt;p&gt;内容详情请参阅新版&lt;a href=&quot;userAgree&quot;&gt;&lt;span style=&quot; font-size:14px; color:#0067d1;&quot;&gt;用户协议&lt;/span&gt;&lt;/a&gt;。&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;Dear user,&lt;/span&gt;&lt;/p&gt;&lt;p&gt;For content details, please refer to the new &lt;a href=&quot;userAgree&quot;&gt;&lt;span style=&quot; font-size:14px; color:#0067d1;&quot;&gt;User Agreement&lt;/span&gt;&lt;/a&gt;.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
</context>
<context>
    <name>PrivacyPolicyWindow</name>
    <message>
        <source>%1协议</source>
        <translation>%1 Policy</translation>
    </message>
    <message>
        <source>Tavix Endpoint协议</source>
        <translation>Tavix Razerera Policy</translation>
    </message>
</context>
<context>
    <name>DiagnosticItemWidget</name>
    <message>
        <source>修复</source>
        <translation>Restore</translation>
    </message>
    <message>
        <source>诊断中…</source>
        <translation>Diagnosing...</translation>
    </message>
    <message>
        <source>修复中…</source>
        <translation>Restoring...</translation>
    </message>
    <message>
        <source>复制</source>
        <translation>copy</translation>
    </message>
    <message>
        <source>Form</source>
        <translation>Form</translation>
    </message>
    <message>
        <source>TextLabel</source>
        <translation>TextLabel</translation>
    </message>
</context>
<context>
    <name>DiagnosticToolsWindow</name>
    <message>
        <source>诊断工具</source>
        <translation>Diagnostic Tool</translation>
    </message>
    <message>
        <source>获取诊断项中…</source>
        <translation>Obtaining diagnosis items...</translation>
    </message>
    <message>
        <source>连接异常，请稍后重试</source>
        <translation>Connection error. Try again later.</translation>
    </message>
    <message>
        <source>用户电脑配置</source>
        <translation>User device configuration</translation>
    </message>
    <message>
        <source>用户接入网络</source>
        <translation>User access network</translation>
    </message>
    <message>
        <source>平台服务响应</source>
        <translation>Platform service response</translation>
    </message>
    <message>
        <source>再次诊断</source>
        <translation>Re-diagnose</translation>
    </message>
    <message>
        <source>一键修复</source>
        <translation>Restore All</translation>
    </message>
    <message>
        <source>诊断中…</source>
        <translation>Diagnosing...</translation>
    </message>
    <message>
        <source>修复中…</source>
        <translation>Restoring...</translation>
    </message>
    <message>
        <source>诊断超时</source>
        <translation>Diagnosis timeout</translation>
    </message>
    <message>
        <source>修复超时</source>
        <translation>Restoration timeout</translation>
    </message>
    <message>
        <source>正常</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>1项异常</source>
        <translation>1 abnormal item</translation>
    </message>
    <message>
        <source>%1项异常</source>
        <translation>%1 abnormal items</translation>
    </message>
</context>
<context>
    <name>TrayMessageBox</name>
    <message>
        <source>%1提醒</source>
        <translation>%1 Reminder</translation>
    </message>
    <message>
        <source>Tavix Endpoint提醒</source>
        <translation>Tavix Razerera Reminder</translation>
    </message>
</context>
</TS>
