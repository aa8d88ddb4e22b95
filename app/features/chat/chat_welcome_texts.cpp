// The welcome texts of the live chat, one per language: a first paragraph saying the assistant is
// glad to help (also the primer of on-device transcription) and a second one inviting questions.
#include "features/chat/conversation_history_controller.h"

namespace {

// One row of the table below, filled by position, so the order of the three members must match the
// order within the braces. The members point to string literals, which live for the whole run:
// nothing is copied when the table is set up and nothing has to be freed. A new language needs
// just one more row, since the lookup walks the array without a separate count, but that row must
// not go first, where the fallback sits.
struct WelcomeText {
    // The full language tag, compared exactly and with case. Regional variants have rows of their
    // own: "pt", "pt-BR" and "pt-PT" are three entries, as are "zh", "zh-TW" and "zh-HK". "pt-br"
    // or "pt_BR" would match none of them. The tag is read as Latin-1 in the comparison, so it has
    // to stay plain ASCII.
    const char *code;
    // UTF-8 text of a single short paragraph, without a trailing line break because the lookup
    // adds the separator. The comma after it in a row is essential: without it the compiler would
    // join this literal to the next one, leaving `second` null and the second paragraph empty.
    const char *first;
    // Also UTF-8. Longer texts are split over several adjacent literals that the compiler joins
    // with nothing in between, so a space needed at a split has to be inside one of the pieces, as
    // in "quick " followed by "action buttons". Dropping it would run two words together on
    // screen.
    const char *second;
};

// Matched in this order; any other code gets the English text.
constexpr WelcomeText kWelcomeTexts[] = {
    {"en", "I am excited to help you.",
     "I am now listening to your conversation. After a few minutes I will be ready to give you advice. Use any of the quick "
     "action buttons or type your own questions for me."},
    {"en-GB", "I am excited to help you.",
     "I am now listening to your conversation. After a few minutes I will be ready to give you advice. Use any of the quick "
     "action buttons or type your own questions for me."},
    {"fr", "Je suis ravi de t'aider.",
     "J'écoute maintenant ta conversation. Dans quelques minutes, je serai prêt à te conseiller. Utilise les boutons d'action "
     "rapide ou écris-moi tes propres questions."},
    {"es", "Estoy emocionado de poder ayudarte.",
     "Ahora estoy escuchando tu conversación. En unos minutos estaré listo para darte consejos. Usa cualquiera de los botones "
     "de acción rápida o escríbeme tus propias preguntas."},
    {"de", "Ich freue mich darauf, dir zu helfen.",
     "Ich höre jetzt deinem Gespräch zu. In ein paar Minuten kann ich dir Ratschläge geben. Nutze die Schnellaktionen oder "
     "schreib mir deine eigenen Fragen."},
    {"it", "Sono entusiasta di aiutarti.",
     "Ora sto ascoltando la tua conversazione. Tra qualche minuto sarò pronto a darti consigli. Usa i pulsanti di azione "
     "rapida o scrivimi le tue domande."},
    {"ja", "あなたをお手伝いできることを嬉しく思います。",
     "今、あなたの会話を聞いています。数分後にはアドバイスできるようになります。クイックアクションボタンを使うか、質問を入力してください。"},
    {"ko", "당신을 도와드릴 수 있어 기대돼요.",
     "지금 대화를 듣고 있어요. 몇 분 후에 조언을 드릴 준비가 될 거예요. 빠른 실행 버튼을 사용하거나 직접 질문을 입력해 주세요."},
    {"zh", "我很高兴能帮助你。", "我正在聆听你的对话。几分钟后我就能为你提供建议。你可以使用任意快捷操作按钮，或输入你自己的问题。"},
    {"sv", "Jag är glad att få hjälpa dig.",
     "Jag lyssnar nu på ert samtal. Om några minuter är jag redo att ge dig råd. Använd snabbknapparna eller skriv dina egna "
     "frågor till mig."},
    {"vi", "Tôi rất vui được giúp bạn.",
     "Tôi đang lắng nghe cuộc trò chuyện của bạn. Sau vài phút, tôi sẽ sẵn sàng đưa ra lời khuyên. Hãy dùng các nút thao tác "
     "nhanh hoặc nhập câu hỏi của riêng bạn."},
    {"pt", "Fico feliz em ajudar você.",
     "Agora estou ouvindo sua conversa. Em alguns minutos estarei pronto para te dar conselhos. Use qualquer um dos botões de "
     "ação rápida ou digite suas próprias perguntas."},
    {"pt-BR", "Fico feliz em ajudar você.",
     "Agora estou ouvindo sua conversa. Em alguns minutos estarei pronto para te dar conselhos. Use qualquer um dos botões de "
     "ação rápida ou digite suas próprias perguntas."},
    {"pt-PT", "Fico alegre em ajudar.",
     "Estou agora a ouvir a sua conversa. Dentro de alguns minutos estarei pronto para lhe dar conselhos. Use os botões de "
     "ação rápida ou escreva as suas próprias perguntas."},
    {"nl", "Ik ben enthousiast om je te helpen.",
     "Ik luister nu naar je gesprek. Over een paar minuten kan ik je advies geven. Gebruik een van de snelknoppen of typ je "
     "eigen vragen."},
    {"tr", "Sana yardımcı olmaktan heyecan duyuyorum.",
     "Şu anda konuşmanı dinliyorum. Birkaç dakika içinde sana tavsiye vermeye hazır olacağım. Hızlı eylem düğmelerini kullan "
     "ya da kendi sorularını yaz."},
    {"pl", "Cieszę się, że mogę ci pomóc.",
     "Słucham teraz twojej rozmowy. Za kilka minut będę gotowy, by udzielić ci rad. Użyj przycisków szybkich akcji albo wpisz "
     "własne pytania."},
    {"ru", "Я рад помочь вам.",
     "Сейчас я слушаю ваш разговор. Через несколько минут я буду готов дать вам совет. Используйте кнопки быстрых действий "
     "или задайте свои вопросы."},
    {"ms", "Saya gembira dapat membantu Anda.",
     "Saya sedang mendengar perbualan anda. Dalam beberapa minit saya akan bersedia memberi nasihat. Gunakan butang tindakan "
     "pantas atau taipkan soalan anda sendiri."},
    {"id", "Saya senang membantu Anda.",
     "Saya sekarang mendengarkan percakapan Anda. Dalam beberapa menit saya akan siap memberi saran. Gunakan tombol aksi cepat "
     "atau ketik pertanyaan Anda sendiri."},
    {"el", "Είμαι ενθουσιασμένος να σας βοηθήσω.",
     "Ακούω τώρα τη συζήτησή σας. Σε λίγα λεπτά θα είμαι έτοιμος να σας δώσω συμβουλές. Χρησιμοποιήστε τα κουμπιά γρήγορων "
     "ενεργειών ή γράψτε τις δικές σας ερωτήσεις."},
    {"hu", "Örömmel segítek neked.",
     "Most hallgatom a beszélgetésedet. Néhány perc múlva kész leszek tanácsot adni. Használd a gyorsgombokat, vagy írd be a "
     "saját kérdéseidet."},
    {"da", "Jeg er glad for at kunne hjælpe dig.",
     "Jeg lytter nu til jeres samtale. Om et par minutter er jeg klar til at give dig råd. Brug hurtigknapperne eller skriv "
     "dine egne spørgsmål."},
    {"no", "Jeg er glad for å hjelpe deg.",
     "Jeg lytter nå til samtalen din. Om noen minutter er jeg klar til å gi deg råd. Bruk hurtigknappene eller skriv dine "
     "egne spørsmål."},
    {"fi", "Olen innoissani auttaa sinua.",
     "Kuuntelen nyt keskusteluasi. Muutaman minuutin kuluttua olen valmis antamaan neuvoja. Käytä pikatoimintopainikkeita tai "
     "kirjoita omat kysymyksesi."},
    {"fa", "من مشتاق کمک کردن به شما هستم.",
     "اکنون به گفتگوی شما گوش می‌دهم. پس از چند دقیقه آماده خواهم بود تا به شما مشاوره بدهم. از دکمه‌های اقدام سریع استفاده "
     "کنید یا پرسش‌های خودتان را بنویسید."},
    {"ro", "Sunt entuziasmat să te ajut.",
     "Acum îți ascult conversația. În câteva minute voi fi gata să îți dau sfaturi. Folosește butoanele de acțiune rapidă sau "
     "scrie-mi propriile întrebări."},
    {"bg", "Радвам се да ви помогна.",
     "Сега слушам разговора ви. След няколко минути ще бъда готов да ви дам съвет. Използвайте бутоните за бързи действия "
     "или напишете свои въпроси."},
    {"th", "ฉันตื่นเต้นที่จะช่วยคุณ",
     "ตอนนี้ฉันกำลังฟังบทสนทนาของคุณ อีกไม่กี่นาทีฉันจะพร้อมให้คำแนะนำ ใช้ปุ่มการทำงานด่วนหรือพิมพ์คำถามของคุณเอง"},
    {"lt", "Džiaugiuosi galėdamas tau padėti.",
     "Dabar klausausi tavo pokalbio. Po kelių minučių būsiu pasiruošęs patarti. Naudok greitųjų veiksmų mygtukus arba parašyk "
     "savo klausimus."},
    {"tl", "Nasasabik akong tumulong sa iyo.",
     "Nakikinig na ako sa inyong usapan. Pagkalipas ng ilang minuto, handa na akong magbigay ng payo. Gamitin ang alinman sa "
     "mga quick action button o i-type ang sarili mong mga tanong."},
    {"zh-TW", "我很高興能幫助你。", "我正在聆聽你的對話。幾分鐘後我就能為你提供建議。你可以使用任何快捷操作按鈕，或輸入你自己的問題。"},
    {"hi", "मुझे आपकी मदद करने में खुशी है।",
     "मैं अब आपकी बातचीत सुन रहा हूँ। कुछ मिनटों में मैं आपको सलाह देने के लिए तैयार हो जाऊँगा। किसी भी त्वरित कार्रवाई बटन का उपयोग करें "
     "या अपने प्रश्न लिखें।"},
    {"uk", "Я радий допомогти вам.",
     "Зараз я слухаю вашу розмову. За кілька хвилин я буду готовий дати вам пораду. Скористайтеся кнопками швидких дій або "
     "напишіть власні запитання."},
    {"hr", "Radost mi je što vam mogu pomoći.",
     "Sada slušam vaš razgovor. Za nekoliko minuta bit ću spreman dati vam savjet. Koristite gumbe za brze radnje ili upišite "
     "vlastita pitanja."},
    {"sl", "Vesel sem, da ti lahko pomagam.",
     "Zdaj poslušam tvoj pogovor. Čez nekaj minut bom pripravljen svetovati. Uporabi gumbe za hitra dejanja ali napiši svoja "
     "vprašanja."},
    {"he", "אני שמח לעזור לך.",
     "אני מקשיב עכשיו לשיחה שלך. בעוד כמה דקות אהיה מוכן לתת לך עצות. השתמש בכפתורי הפעולה המהירה או הקלד שאלות משלך."},
    {"bn", "আমি আপনাকে সাহায্য করতে উৎসাহী।",
     "আমি এখন আপনার কথোপকথন শুনছি। কয়েক মিনিট পরে আমি আপনাকে পরামর্শ দিতে প্রস্তুত হব। যেকোনো দ্রুত অ্যাকশন বোতাম ব্যবহার করুন অথবা "
     "নিজের প্রশ্ন লিখুন।"},
    {"ca", "Estic emocionat de poder ajudar-te.",
     "Ara estic escoltant la teva conversa. D'aquí a uns minuts estaré a punt per donar-te consells. Fes servir els botons "
     "d'acció ràpida o escriu-me les teves preguntes."},
    {"ta", "உங்களுக்கு உதவ நான் உற்சாகமாக இருக்கிறேன்.",
     "நான் இப்போது உங்கள் உரையாடலைக் கேட்டுக்கொண்டிருக்கிறேன். சில நிமிடங்களில் உங்களுக்கு ஆலோசனை வழங்கத் தயாராக இருப்பேன். விரைவு "
     "செயல் பொத்தான்களைப் பயன்படுத்துங்கள் அல்லது உங்கள் கேள்விகளைத் தட்டச்சு செய்யுங்கள்."},
    {"et", "Olen elevil, et saan sind aidata.",
     "Kuulan nüüd sinu vestlust. Mõne minuti pärast olen valmis sulle nõu andma. Kasuta kiirtoimingu nuppe või kirjuta oma "
     "küsimused."},
    {"ml", "ഞാൻ നിങ്ങളെ സഹായിക്കാൻ ആവേശത്തോടെയാണ്.",
     "ഞാൻ ഇപ്പോൾ നിങ്ങളുടെ സംഭാഷണം കേൾക്കുകയാണ്. കുറച്ച് മിനിറ്റുകൾക്കുള്ളിൽ ഉപദേശം നൽകാൻ ഞാൻ തയ്യാറാകും. ദ്രുത പ്രവർത്തന ബട്ടണുകൾ "
     "ഉപയോഗിക്കുക അല്ലെങ്കിൽ നിങ്ങളുടെ ചോദ്യങ്ങൾ ടൈപ്പ് ചെയ്യുക."},
    {"sr", "Узбуђен сам што ћу вам помоћи.",
     "Сада слушам ваш разговор. За неколико минута бићу спреман да вам дам савет. Користите дугмад за брзе радње или упишите "
     "своја питања."},
    {"si", "මම ඔබට උදව් කිරීමට ලොකු උනන්දුවෙන් ඉන්නෙමි.",
     "මම දැන් ඔබගේ සංවාදයට සවන් දෙමින් සිටිමි. මිනිත්තු කිහිපයකින් ඔබට උපදෙස් දීමට මම සූදානම් වෙමි. ඉක්මන් ක්‍රියා බොත්තම් භාවිතා "
     "කරන්න, නැතහොත් ඔබේම ප්‍රශ්න ටයිප් කරන්න."},
    {"af", "Ek is opgewonde om jou te help.",
     "Ek luister nou na jou gesprek. Oor 'n paar minute sal ek gereed wees om jou raad te gee. Gebruik enige van die "
     "vinnige-aksie-knoppies of tik jou eie vrae vir my."},
    {"cs", "Jsem nadšený, že vám mohu pomoci.",
     "Nyní poslouchám váš rozhovor. Za pár minut budu připraven vám poradit. Použijte tlačítka rychlých akcí nebo napište "
     "vlastní otázky."},
    {"ar", "أنا متحمس لمساعدتك.",
     "أنا أستمع الآن إلى محادثتك. بعد بضع دقائق سأكون مستعدًا لتقديم النصيحة لك. استخدم أيًا من أزرار الإجراءات السريعة أو "
     "اكتب أسئلتك الخاصة."},
    {"zh-HK", "我好興奮可以幫到你。", "我而家聽緊你嘅對話。幾分鐘之後我就可以俾建議你。你可以用任何快捷按鈕，或者打你自己嘅問題。"},
    {"mk", "Возбуден сум да ви помогнам.",
     "Сега го слушам вашиот разговор. За неколку минути ќе бидам подготвен да ви дадам совет. Користете ги копчињата за брзи "
     "дејства или напишете свои прашања."},
    {"my", "ကျွန်တော် သင့်ကို အကူအညီ ပေးရန် စိတ်လှုပ်ရှားနေပါသည်။",
     "ကျွန်တော် ယခု သင့်စကားဝိုင်းကို နားထောင်နေပါသည်။ မိနစ်အနည်းငယ်အကြာတွင် အကြံဉာဏ်ပေးရန် အသင့်ဖြစ်ပါမည်။ အမြန်လုပ်ဆောင်ချက် "
     "ခလုတ်များကို အသုံးပြုပါ သို့မဟုတ် သင့်မေးခွန်းများကို ရိုက်ထည့်ပါ။"},
    {"sk", "Som nadšený, že vám môžem pomôcť.",
     "Teraz počúvam váš rozhovor. O pár minút budem pripravený vám poradiť. Použite tlačidlá rýchlych akcií alebo napíšte "
     "vlastné otázky."},
};

}  // namespace

// Finds the row for `code` and joins its two paragraphs. There is no step from a regional tag to
// its base language: "pt-PT" finds its own row, but "fr-CA" has none and gets English, not French.
// An empty code matches no row and gets English too. The function only reads the constant table
// and builds a new string for each call, so calls do not affect one another. A caller that wants
// "fr-CA" to read as French has to pass "fr".
QString ConversationHistoryController::localWelcomePrompt(const QString &code) {
    // Starting at the first row makes the pointer valid whatever happens in the loop and makes
    // that row the fallback. English therefore has to stay at index 0; moving another language
    // there would silently change the text for unknown codes.
    const WelcomeText *chosen = &kWelcomeTexts[0];
    // A linear scan is enough for a table this small, and it puts no sorting requirement on the
    // rows, which are not in alphabetical order.
    for (const WelcomeText &text : kWelcomeTexts)
        if (code == QLatin1String(text.code)) {
            chosen = &text;
            // Stopping here lets the first of two rows with the same code win; without it the last
            // would.
            break;
        }
    return QString::fromUtf8(chosen->first) + QStringLiteral("\n\n") + QString::fromUtf8(chosen->second);
}
